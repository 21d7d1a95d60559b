// A plug-in named as a user may name it, the rule kviz and every host follow:
// its library name ("halo_trace") or its info record's name ("Halo Trace"), in
// any case; the library name as written first, then in any case, then the
// record's name. Undefined when nothing, or more than one, fits.
export function pluginNamed<Id extends string>(text: string, ids: readonly Id[], recordNames: Partial<Record<Id, string>>): Id | undefined {
  const exact = ids.find((id) => id === text);
  if (exact !== undefined) return exact;
  const folded = text.toLowerCase();
  const only = (fits: (id: Id) => boolean) => {
    const matches = ids.filter(fits);
    return matches.length === 1 ? matches[0] : undefined;
  };
  const byId = ids.filter((id) => id.toLowerCase() === folded);
  if (byId.length > 0) return only((id) => id.toLowerCase() === folded);
  return only((id) => recordNames[id]?.toLowerCase() === folded);
}
