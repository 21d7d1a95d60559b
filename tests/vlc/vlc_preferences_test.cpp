// The plug-in setting as VLC's preferences offer it: the list VLC asks the module
// for (config_GetPszChoices, as the preferences dialog does) holds "first found"
// and each plug-in found, its library name as the value (what --kivo-plugin
// takes) and its info record's name as the text; a library that does not load
// is left out.
#include <vlc/vlc.h>
#include <vlc_common.h>
#include <vlc_configuration.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "kviz/kviz_support.h"

namespace {

namespace fs = std::filesystem;
using Choices = std::vector<std::pair<std::string, std::string>>;

// A libvlc instance begins with its core object in every VLC 3; the choices are
// asked for on that object.
struct InstanceHead {
    libvlc_int_t* core;
};

// The choices offered while the saved setting (what the preferences show) is `saved`.
Choices choices_offered(const char* saved) {
    // Not the user's saved settings: this test sets its own.
    const char* options[] = {"--ignore-config"};
    libvlc_instance_t* vlc = libvlc_new(1, options);
    if (vlc == nullptr) return {{"(libvlc did not start)", ""}};
    vlc_object_t* core = VLC_OBJECT(reinterpret_cast<InstanceHead*>(vlc)->core);
    config_PutPsz(core, "kivo-plugin", saved);
    char** values = nullptr;
    char** texts = nullptr;
    const ssize_t count = config_GetPszChoices(core, "kivo-plugin", &values, &texts);
    Choices choices;
    for (ssize_t i = 0; i < count; ++i) {
        choices.emplace_back(values[i], texts[i]);
        free(values[i]);
        free(texts[i]);
    }
    free(values);
    free(texts);
    libvlc_release(vlc);
    return choices;
}

TEST(VlcPreferences, ThePluginSettingOffersEachPluginFoundByItsName) {
    const fs::path folder = kivo::test::scratch_folder("extra");
    fs::copy_file(fs::path(KIVO_TEST_FIXTURE_DIR) / "libfixture_missing_render.so", folder / "libbroken_render.so");
    fs::copy_file(kivo::test::plugin_path("column_meter"), folder / "libextra_meter.so");
    setenv("VLC_PLUGIN_PATH", KIVO_VLC_PLUGIN_DIR, 1);
    setenv("KIVO_VIZ_PLUGIN_PATH", folder.c_str(), 1);

    Choices expected{{"", "First plug-in found"}, {"extra_meter", "Column Meter"}};
    for (const std::string& plugin : kivo::test::built_plugins())
        expected.emplace_back(plugin, kivo::test::load(plugin).info().name);
    const struct {
        const char* what;
        const char* saved;
        Choices more;
    } cases[] = {
        {"nothing set", "", {}},
        {"a plug-in among them set", "glow_line", {}},
        // Offered as it is, so that the list does not change it unasked.
        {"a path set", "/opt/mine/libmine.so", {{"/opt/mine/libmine.so", "/opt/mine/libmine.so"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Choices want = expected;
        want.insert(want.end(), c.more.begin(), c.more.end());
        Choices got = choices_offered(c.saved);
        // The pack's order is the search's; compare as sets past "first found".
        ASSERT_FALSE(got.empty());
        EXPECT_EQ(got.front(), want.front());
        std::sort(got.begin() + 1, got.end());
        std::sort(want.begin() + 1, want.end());
        EXPECT_EQ(got, want);
    }
    unsetenv("KIVO_VIZ_PLUGIN_PATH");
}

}  // namespace
