// The add-on folder the build makes, as Kodi reads it: the library shows Kodi
// its three entry points and nothing else, and addon.xml declares exactly the
// API versions of the headers the library was compiled against.
#include <gtest/gtest.h>
#include <kodi/versions.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kivo/library_interface.h"

namespace {

namespace fs = std::filesystem;
const fs::path kAddon = KIVO_KODI_ADDON_DIR;
const std::string kAddonId = KIVO_KODI_ADDON_ID;

// A file that cannot be opened gives an empty string rather than an exception, so a missing
// addon.xml shows up as failed expectations in the test that searches the text.
std::string addon_xml() {
    std::ifstream in(kAddon / "addon.xml");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(KodiAddonFiles, LibraryExportsOnlyKodisEntryPoints) {
    const kivo::host::DynamicInterface library = kivo::host::inspect_dynamic_interface(kAddon / (kAddonId + ".so"));
    std::vector<std::string> names;
    for (const auto& symbol : library.exports) names.push_back(symbol.name);
    // Sorting makes the comparison independent of the order in which the symbols are reported.
    // Comparing whole vectors catches a missing name as well as an extra one.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"ADDON_Create", "ADDON_GetTypeMinVersion", "ADDON_GetTypeVersion"}));
}

TEST(KodiAddonFiles, AddonXmlDeclaresTheApiOfTheHeaders) {
    const std::string xml = addon_xml();
    // The ids and versions come from the macros of Kodi's headers, so building against newer
    // headers changes what is expected without an edit here.
    const struct {
        const char* id;
        const char* version;
    } imports[] = {{ADDON_GLOBAL_VERSION_MAIN_XML_ID, ADDON_GLOBAL_VERSION_MAIN},
                   {ADDON_GLOBAL_VERSION_GUI_XML_ID, ADDON_GLOBAL_VERSION_GUI},
                   {ADDON_INSTANCE_VERSION_VISUALIZATION_XML_ID, ADDON_INSTANCE_VERSION_VISUALIZATION}};
    for (const auto& import : imports) {
        // The search is for exact text, so attribute order, spacing and the closing slash in
        // addon.xml matter too.
        const std::string line = std::string("<import addon=\"") + import.id + "\" version=\"" + import.version + "\"/>";
        EXPECT_NE(xml.find(line), std::string::npos) << "addon.xml lacks " << line << "\n" << xml;
    }
    std::smatch library;
    // This has to be an ASSERT: without a match the captured name would be empty, and the
    // existence check below would then pass on the folder itself.
    ASSERT_TRUE(std::regex_search(xml, library, std::regex("point=\"xbmc.player.musicviz\" library_linux=\"([^\"]+)\"")));
    EXPECT_TRUE(fs::exists(kAddon / library[1].str())) << "addon.xml names " << library[1] << ", which the folder lacks";
    // The closing quote is part of the search, so a longer id that merely begins with this one
    // does not match.
    EXPECT_NE(xml.find("<addon id=\"" + kAddonId + "\""), std::string::npos);
    EXPECT_TRUE(fs::exists(kAddon / "resources" / "settings.xml"));
}

}  // namespace
