// The presets in a CLAP host's browser: the preset-discovery factory lists
// them as presets inside the plug-in, and clap.preset-load applies a listed
// one as the editor's preset list applies it. Drives the built module
// through the ABI only.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "clap_harness.h"
#include "preset_support.h"
#include "product/parameters.h"

namespace {

using zive::harness::Edit;
using zive::harness::HostEvent;
using zive::harness::preset_edits;
using zive::harness::selected_preset_in;
using zive::product::preset_table;

constexpr const char* plugin_id = zive::harness::clap_plugin_id;

// A null pointer gives a string too; the refusal cases below rely on this when they trace and
// compare null locations and keys.
std::string text(const char* s) { return zive::harness::text_or_null(s); }

// ---- the host, with the preset-load extension under one of its two ids ----------------------

struct TestHost : zive::harness::ClapHost {
    // The host answers to just the one id it is given, so a test can show that the plug-in finds
    // preset loading under either id on its own.
    explicit TestHost(const char* preset_load_extension_id)
        : ClapHost("zive preset host"), preset_load_id(preset_load_extension_id)
    {
        offer(CLAP_EXT_PARAMS, &params);
        offer(CLAP_EXT_THREAD_CHECK, &thread_check);
        offer(preset_load_id, &preset_load);
    }
    // Only the pointer is kept, so the string must outlive the host; the tests pass constants from
    // the CLAP headers. Instance reads it to ask the plug-in for the extension under the same id.
    const char* preset_load_id;
};

// ---- the indexer and the metadata receiver a host's browser brings ---------------------------

struct Indexer {
    // Providers get the address of this member, and indexer_data leads back to the whole object,
    // so an Indexer must stay where it is while a provider uses it.
    clap_preset_discovery_indexer_t clap{};
    std::vector<clap_preset_discovery_location_t> locations;
    std::vector<std::string> location_names;
    int filetypes = 0;
    Indexer()
    {
        clap.clap_version = CLAP_VERSION;
        clap.name = "zive test indexer";
        clap.vendor = "tests";
        clap.url = "";
        clap.version = "1";
        // The callbacks are lambdas without captures, because only those convert to the C function
        // pointers of the ABI. This pointer is how they reach the object.
        clap.indexer_data = this;
        clap.declare_filetype = [](const clap_preset_discovery_indexer_t* i, const clap_preset_discovery_filetype_t*) {
            ++static_cast<Indexer*>(i->indexer_data)->filetypes;
            return true;
        };
        clap.declare_location = [](const clap_preset_discovery_indexer_t* i,
                                   const clap_preset_discovery_location_t* location) {
            auto* self = static_cast<Indexer*>(i->indexer_data);
            // This copies the struct but not the strings it points to. The name is therefore also
            // stored as text during the call, when the provider's pointer is sure to be valid.
            self->locations.push_back(*location);
            self->location_names.push_back(text(location->name));
            return true;
        };
        clap.declare_soundpack = [](const clap_preset_discovery_indexer_t*, const clap_preset_discovery_soundpack_t*) {
            return true;
        };
        clap.get_extension = [](const clap_preset_discovery_indexer_t*, const char*) -> const void* {
            return nullptr;
        };
    }
};

// Built from one accepted begin_preset call and the add_plugin_id calls that follow it.
struct ListedPreset {
    std::string name;
    std::string load_key;
    std::vector<std::string> plugin_ids;  // "abi:id"
};

struct Receiver {
    clap_preset_discovery_metadata_receiver_t clap{};
    std::vector<ListedPreset> presets;
    int errors = 0;
    size_t accept = SIZE_MAX;  // presets taken before begin_preset says stop

    Receiver()
    {
        clap.receiver_data = this;
        clap.on_error = [](const clap_preset_discovery_metadata_receiver_t* r, int32_t, const char*) {
            ++self(r)->errors;
        };
        clap.begin_preset = [](const clap_preset_discovery_metadata_receiver_t* r, const char* name,
                               const char* key) {
            // The check comes before the push, so a refused preset leaves no trace. With accept =
            // 2 the third call finds two presets stored, returns false, and the list stays at two.
            if (self(r)->presets.size() >= self(r)->accept)
                return false;
            self(r)->presets.push_back({text(name), text(key), {}});
            return true;
        };
        clap.add_plugin_id = [](const clap_preset_discovery_metadata_receiver_t* r,
                                const clap_universal_plugin_id_t* id) {
            // The id belongs to the preset begun last, so an accepted begin_preset must come
            // first; back() needs a list that is not empty.
            self(r)->presets.back().plugin_ids.push_back(text(id->abi) + ":" + text(id->id));
        };
        // The callbacks from here on ignore what they are told, but they have to be set: a
        // provider may call them for a preset, and a null function pointer would crash.
        clap.set_soundpack_id = [](const clap_preset_discovery_metadata_receiver_t*, const char*) {};
        clap.set_flags = [](const clap_preset_discovery_metadata_receiver_t*, uint32_t) {};
        clap.add_creator = [](const clap_preset_discovery_metadata_receiver_t*, const char*) {};
        clap.set_description = [](const clap_preset_discovery_metadata_receiver_t*, const char*) {};
        clap.set_timestamps = [](const clap_preset_discovery_metadata_receiver_t*, clap_timestamp_t,
                                 clap_timestamp_t) {};
        clap.add_feature = [](const clap_preset_discovery_metadata_receiver_t*, const char*) {};
        clap.add_extra_info = [](const clap_preset_discovery_metadata_receiver_t*, const char*, const char*) {};
    }
    static Receiver* self(const clap_preset_discovery_metadata_receiver_t* r)
    {
        return static_cast<Receiver*>(r->receiver_data);
    }
};

// ---- the module, its discovery, and one instance ---------------------------------------------

zive::harness::ClapModule& loaded()
{
    return zive::harness::clap_module(ZIVE_TEST_CLAP_PATH);
}

// Returns null both when the module has no entry and when the entry knows no factory by this id,
// so one null check covers the two cases.
const clap_preset_discovery_factory_t* discovery(const char* factory_id)
{
    const clap_plugin_entry_t* entry = loaded().entry;
    return entry ? static_cast<const clap_preset_discovery_factory_t*>(entry->get_factory(factory_id)) : nullptr;
}

// What a host's browser lists for the module, through its one provider.
std::vector<ListedPreset> browse()
{
    const clap_preset_discovery_factory_t* factory = discovery(CLAP_PRESET_DISCOVERY_FACTORY_ID);
    // Anything but exactly one provider gives an empty list, which the caller notices by comparing
    // its size with the product's table.
    if (!factory || factory->count(factory) != 1)
        return {};
    Indexer indexer;
    const clap_preset_discovery_provider_t* provider =
        factory->create(factory, &indexer.clap, factory->get_descriptor(factory, 0)->id);
    Receiver receiver;
    // CLAP wants init before metadata is read. If init fails, the receiver is never filled and the
    // result is empty. The location is null because presets inside the plug-in have no path.
    if (provider && provider->init(provider))
        provider->get_metadata(provider, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, &receiver.clap);
    // A provider that was created is destroyed even when its init failed. The returned names and
    // keys are owned strings, so they stay valid afterwards.
    if (provider)
        provider->destroy(provider);
    return receiver.presets;
}

// An instance with clap.preset-load under the id its host offers it by.
class Instance : public zive::harness::ClapInstance {
public:
    explicit Instance(TestHost& host) : ClapInstance(loaded(), host)
    {
        // Without a plug-in nothing is asked, preset_load keeps its null initialiser and ok()
        // reports false.
        if (plugin)
            preset_load = extension<clap_plugin_preset_load_t>(host.preset_load_id);
    }

    // Covers the pointers the tests go through, so each test asserts it before it makes a call on
    // the instance.
    bool ok() const { return plugin && params && state && preset_load; }

    // What the plug-in has for the host at its next flush, as edits.
    std::vector<Edit> edits()
    {
        std::vector<Edit> out;
        for (const HostEvent& e : flush()) {
            // Two event types are tested by name and whatever else arrives counts as a gesture
            // end. A begin, a value and an end for one control thus become the edits begin, set,
            // end in that order.
            const Edit::Kind kind = e.type == CLAP_EVENT_PARAM_VALUE           ? Edit::set
                                    : e.type == CLAP_EVENT_PARAM_GESTURE_BEGIN ? Edit::begin
                                                                               : Edit::end;
            out.push_back({kind, name_of(e.param_id), e.value});
        }
        return out;
    }

    const clap_plugin_preset_load_t* preset_load = nullptr;
};

// ---- tests ----------------------------------------------------------------------------------

TEST(ClapPresets, TheDiscoveryFactoryListsTheProductsPresetsInsideThePlugin)
{
    const clap_preset_discovery_factory_t* factory = discovery(CLAP_PRESET_DISCOVERY_FACTORY_ID);
    ASSERT_NE(factory, nullptr);
    // Compares addresses, so a second factory object with the same content would fail here.
    EXPECT_EQ(discovery(CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT), factory) << "the draft id names the same factory";
    ASSERT_EQ(factory->count(factory), 1u);
    const clap_preset_discovery_provider_descriptor_t* desc = factory->get_descriptor(factory, 0);
    ASSERT_NE(desc, nullptr);
    EXPECT_TRUE(clap_version_is_compatible(desc->clap_version));
    ASSERT_NE(desc->id, nullptr);
    EXPECT_NE(desc->name, nullptr);
    // With a count of 1 the only valid index is 0; an index past the end has to give null.
    EXPECT_EQ(factory->get_descriptor(factory, 1), nullptr);

    Indexer indexer;
    // An unknown provider id and, on the next line, a missing indexer must each yield no provider
    // at all, rather than one that fails later.
    EXPECT_EQ(factory->create(factory, &indexer.clap, "com.example.other-provider"), nullptr);
    EXPECT_EQ(factory->create(factory, nullptr, desc->id), nullptr);
    const clap_preset_discovery_provider_t* provider = factory->create(factory, &indexer.clap, desc->id);
    ASSERT_NE(provider, nullptr);
    EXPECT_EQ(provider->desc, desc);
    EXPECT_TRUE(indexer.locations.empty()) << "nothing declared before init";
    ASSERT_TRUE(provider->init(provider));

    // One location: the plug-in itself, factory content, no files.
    ASSERT_EQ(indexer.locations.size(), 1u);
    EXPECT_EQ(indexer.locations[0].kind, static_cast<uint32_t>(CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN));
    EXPECT_EQ(indexer.locations[0].location, nullptr);
    // Compares the whole flag word, so a further flag next to the factory content one would fail
    // too.
    EXPECT_EQ(indexer.locations[0].flags, static_cast<uint32_t>(CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT));
    EXPECT_FALSE(indexer.location_names[0].empty());
    EXPECT_EQ(indexer.filetypes, 0);

    Receiver receiver;
    ASSERT_TRUE(provider->get_metadata(provider, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, &receiver.clap));
    // Stops the test on a mismatch, because the loop below indexes the receiver's list by table
    // row.
    ASSERT_EQ(receiver.presets.size(), preset_table.size());
    for (size_t i = 0; i < preset_table.size(); ++i) {
        const ListedPreset& listed = receiver.presets[i];
        EXPECT_EQ(listed.name, preset_table[i].name) << i;
        // The load key is the preset's name itself, so renaming a row in the table changes the key
        // that hosts use to load it.
        EXPECT_EQ(listed.load_key, preset_table[i].name) << i;
        // Comparing whole vectors also proves that each preset names this plug-in once and no
        // other.
        EXPECT_EQ(listed.plugin_ids, std::vector<std::string>{std::string("clap:") + plugin_id}) << i;
    }
    EXPECT_EQ(receiver.errors, 0);

    // A receiver that has seen enough stops the listing.
    Receiver two;
    two.accept = 2;
    // Stopping early is the receiver's choice and not a failure, so the call still returns true.
    EXPECT_TRUE(provider->get_metadata(provider, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, &two.clap));
    EXPECT_EQ(two.presets.size(), 2u);

    // No preset files anywhere.
    Receiver files;
    EXPECT_FALSE(provider->get_metadata(provider, CLAP_PRESET_DISCOVERY_LOCATION_FILE, "/tmp/presets", &files.clap));
    EXPECT_TRUE(files.presets.empty());
    // The provider declared no file location, so asking for one has to return false and also
    // report exactly one error to the receiver.
    EXPECT_EQ(files.errors, 1);
    provider->destroy(provider);
}

TEST(ClapPresets, LoadingAListedPresetAppliesItAsTheEditorAppliesIt)
{
    const std::vector<ListedPreset> listed = browse();
    ASSERT_EQ(listed.size(), preset_table.size());
    // Each id gets a fresh host and instance, so nothing loaded under the first can help the
    // second pass.
    for (const char* extension_id : {CLAP_EXT_PRESET_LOAD, CLAP_EXT_PRESET_LOAD_COMPAT}) {
        SCOPED_TRACE(extension_id);
        TestHost host(extension_id);
        // Declared after the host, so it is destroyed first and the plug-in never outlives the
        // host it was given.
        Instance p(host);
        ASSERT_TRUE(p.ok());
        // Input Gain and Bypass are not part of a preset; each load keeps them.
        p.set_now({{"Input Gain", 7.5}});
        p.set_now({{"Bypass", 1.0}});
        // Values set by the host must not come back to it as edits. This also shows that nothing
        // is waiting before the first load.
        EXPECT_TRUE(p.edits().empty());

        // The order jumps about, so that a load has to replace values left by another row. The
        // repeated 2 shows that loading the current preset again still reports its edits and the
        // load. The table needs at least five rows.
        for (const size_t index : {3u, 1u, 4u, 0u, 2u, 2u}) {
            const zive::product::PresetRow& row = preset_table[index];
            SCOPED_TRACE(std::string(row.name));
            host.presets_loaded.clear();
            ASSERT_TRUE(p.preset_load->from_location(p.plugin, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr,
                                                     listed[index].load_key.c_str()));

            // One gesture for each control the preset sets, ended at once.
            EXPECT_EQ(p.edits(), preset_edits(row));
            // A row gives no value for a parameter it leaves alone, and those are skipped here;
            // the two that must survive a load are checked right after the loop.
            for (uint32_t i = 0; i < zive::product::param_count; ++i) {
                if (const auto value = row.value(i)) {
                    EXPECT_NEAR(p.value(std::string(zive::product::param_table[i].name)), *value, 1e-6) << i;
                }
            }
            EXPECT_DOUBLE_EQ(p.value("Input Gain"), 7.5);
            EXPECT_DOUBLE_EQ(p.value("Bypass"), 1.0);

            // The editor shows it chosen; the host's browser hears which.
            EXPECT_EQ(selected_preset_in(p.save()), row.name);
            ASSERT_EQ(host.presets_loaded.size(), 1u);
            EXPECT_EQ(host.presets_loaded[0].kind, static_cast<uint32_t>(CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN));
            EXPECT_EQ(host.presets_loaded[0].location, "<null>");
            EXPECT_EQ(host.presets_loaded[0].load_key, listed[index].load_key);
        }
        // The error list is not cleared between loads, so this covers all six.
        EXPECT_TRUE(host.preset_errors.empty());
    }
}

TEST(ClapPresets, ALoadThatNamesNoPresetOfOursIsRefusedAndChangesNothing)
{
    TestHost host(CLAP_EXT_PRESET_LOAD);
    Instance p(host);
    ASSERT_TRUE(p.ok());
    // Starts from a known preset, so a refused load that still reset or changed something would
    // show in the saved state.
    ASSERT_TRUE(p.preset_load->from_location(p.plugin, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "Heavy"));
    // Takes out the edits of the load above; otherwise the first case would find them and blame
    // the refused load.
    p.edits();
    const std::string before = p.save();
    host.presets_loaded.clear();

    // Keys must match exactly, so a different case or a trailing space is refused. The last case
    // uses 7, which is neither of the two location kinds CLAP defines, plug-in and file.
    const struct {
        uint32_t kind;
        const char* location;
        const char* key;
    } cases[] = {
        {CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "heavy"},
        {CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "Heavy "},
        {CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, ""},
        {CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, nullptr},
        {CLAP_PRESET_DISCOVERY_LOCATION_FILE, "/tmp/Crunch.preset", nullptr},
        {CLAP_PRESET_DISCOVERY_LOCATION_FILE, "/tmp/presets", "Crunch"},
        {7, nullptr, "Crunch"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(text(c.location) + " " + text(c.key));
        host.preset_errors.clear();
        EXPECT_FALSE(p.preset_load->from_location(p.plugin, c.kind, c.location, c.key));
        ASSERT_EQ(host.preset_errors.size(), 1u) << "the host hears of the failure";
        // The error has to repeat the host's own request, null pointers included, so that the host
        // can tell which load failed.
        EXPECT_EQ(host.preset_errors[0].kind, c.kind);
        EXPECT_EQ(host.preset_errors[0].location, text(c.location));
        EXPECT_EQ(host.preset_errors[0].load_key, text(c.key));
        EXPECT_TRUE(p.edits().empty());
        EXPECT_EQ(p.save(), before);
    }
    // Never cleared inside the loop, so one wrong report from any case would remain and fail here.
    EXPECT_TRUE(host.presets_loaded.empty());
    // With no plug-in there is no host to tell, so only the return value can be checked.
    EXPECT_FALSE(p.preset_load->from_location(nullptr, CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr, "Heavy"));
}

}  // namespace
