// The page names plug-ins by the rule kviz and every host follow
// (tests/inputs/inputs_test.cpp, SelectPlugins): the library name or the info
// record's name, in any case, the library name as written first.
import assert from 'node:assert/strict';
import { mkdtempSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { test } from 'node:test';
import ts from 'typescript';
import { webDir } from './support.mjs';

async function pluginNamed() {
  const dir = mkdtempSync(join(tmpdir(), 'kivo-ts-'));
  const js = ts.transpileModule(readFileSync(join(webDir, 'src', 'plugin_name.ts'), 'utf8'), { compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 } });
  writeFileSync(join(dir, 'plugin_name.mjs'), js.outputText);
  return (await import(join(dir, 'plugin_name.mjs'))).pluginNamed;
}

const pack = ['halo_trace', 'glow_line', 'column_meter'];
const records = { halo_trace: 'Halo Trace', glow_line: 'Glow Line', column_meter: 'Column Meter' };
// Two plug-ins whose records share a name, and two library names alike but for case.
const twins = ['halo_trace', 'halo_copy', 'glow_line', 'Glow_Line'];
const twinRecords = { halo_trace: 'Halo Trace', halo_copy: 'Halo Trace', glow_line: 'Glow Line', Glow_Line: 'Glow Line' };

test('a plug-in is named by its library or its record, in any case', async () => {
  const named = await pluginNamed();
  const cases = [
    ['library name', 'glow_line', pack, records, 'glow_line'],
    ['record name', 'Halo Trace', pack, records, 'halo_trace'],
    ['record name in other case', 'cOLUMN mETER', pack, records, 'column_meter'],
    ['library name in other case', 'Glow_Line', pack, records, 'glow_line'],
    ['unknown', 'no_such_plugin', pack, records, undefined],
    ['record name with a letter more', 'Halo Traces', pack, records, undefined],
    ['empty', '', pack, records, undefined],
    ['records not read yet', 'Halo Trace', pack, {}, undefined],
    ['record name of two', 'halo trace', twins, twinRecords, undefined],
    ['library name as written among record twins', 'halo_trace', twins, twinRecords, 'halo_trace'],
    ['library name as written among case twins', 'Glow_Line', twins, twinRecords, 'Glow_Line'],
    ['a third case of case twins', 'GLOW_LINE', twins, twinRecords, undefined],
  ];
  for (const [what, text, ids, names, expected] of cases) assert.equal(named(text, ids, names), expected, what);
});
