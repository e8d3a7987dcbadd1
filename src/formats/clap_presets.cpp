// clap.preset-load and the preset-discovery factory: a CLAP host's browser
// lists the product's presets as presets inside the plug-in, and loading one
// chooses it as the editor's preset list does. A preset's load key is its
// name in the product's table.
#include <array>
#include <cstring>
#include <optional>
#include <string>

#include "adapter_common.h"
#include "clap_instance.h"
#include "product/descriptor.h"
#include "product/parameters.h"

namespace zive::formats::clap {
namespace {

// Both the size of the name array and the bound preset_chosen checks against, so a valid table
// index is valid in preset_names() too.
constexpr size_t preset_count = product::preset_table.size();

// The table's names as the C strings hosts are handed.
const std::array<std::string, preset_count>& preset_names()
{
    // Built once, on the first call, and kept until the program ends, so the c_str() pointers
    // handed to hosts stay valid. Copying into std::string also guarantees the terminating null a
    // C string needs. Initialisation of a local static is thread-safe, so callers need no lock.
    static const std::array<std::string, preset_count> names = [] {
        std::array<std::string, preset_count> out;
        for (size_t i = 0; i < preset_count; ++i)
            out[i] = std::string(product::preset_table[i].name);
        return out;
    }();
    return names;
}

// [main-thread]
bool from_location(const clap_plugin_t* plugin, uint32_t location_kind, const char* location,
                   const char* load_key) noexcept
{
    ClapInstance* self = ClapInstance::from(plugin);
    if (!self || !self->plugin_ || !self->host_.main_thread_call_allowed())
        return false;
    // Tells the host why the load failed and yields false, so each refusal below is a single
    // return. The captures are references, which is fine while the lambda stays inside this call.
    const auto refuse = [&](const char* why) {
        self->host_.preset_load_failed(location_kind, location, load_key, why);
        return false;
    };
    if (location_kind != CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN)
        return refuse("The presets are inside the plug-in; it loads no preset files");
    // A null load key becomes an empty optional and so gets the same refusal as an unknown name.
    // Index 0 is a valid preset, which is why the test below is on the optional and not on the
    // number.
    const std::optional<size_t> index = load_key ? product::preset_index_of(load_key) : std::nullopt;
    if (!index)
        return refuse("No preset of this plug-in has this load key");
    try {
        // Nothing here reports success to the host; that message is sent from
        // ClapGuiContext::preset_chosen. An exception is logged and returned as false without
        // going through refuse, since letting it leave a noexcept function would end the process.
        return fw::choose_pedal_preset(*self->plugin_, static_cast<uint32_t>(*index), self->gui_context_);
    } catch (...) {
        log_caught(log_target, "preset_load.from_location");
        return false;
    }
}

// ---- discovery ----------------------------------------------------------------------------

const clap_preset_discovery_provider_descriptor_t& provider_descriptor()
{
    // Declared before desc because desc keeps a pointer into this string; both are static, so the
    // pointer lasts as long as the descriptor. The descriptor's address matters as well:
    // Provider::from compares against it to recognise our own providers, so there must be just one
    // instance.
    static const std::string vendor(descriptor::vendor);
    static const clap_preset_discovery_provider_descriptor_t desc = {
        CLAP_VERSION_INIT, descriptor::clap_preset_provider_id, descriptor::clap_preset_provider_name,
        vendor.c_str()};
    return desc;
}

// One per indexing host; used by one thread at a time.
struct Provider {
    // The host is handed the address of this member, while provider_data inside it points back to
    // the whole Provider.
    clap_preset_discovery_provider_t clap{};
    const clap_preset_discovery_indexer_t* indexer = nullptr;

    static Provider* from(const clap_preset_discovery_provider_t* provider) noexcept
    {
        // A null provider, or one whose desc is not our single descriptor, gives null before
        // provider_data is cast. Every callback that uses the provider goes through this check.
        if (!provider || provider->desc != &provider_descriptor())
            return nullptr;
        return static_cast<Provider*>(provider->provider_data);
    }
};

// The one location: the plug-in itself, holding factory content.
bool CLAP_ABI provider_init(const clap_preset_discovery_provider_t* provider) noexcept
{
    Provider* self = Provider::from(provider);
    // indexer itself needs no null check: factory_create refuses a null one and sets the field
    // before the host sees the provider.
    if (!self || !self->indexer->declare_location)
        return false;
    try {
        static const std::string location_name(descriptor::name);
        // The last field, the path, is null because presets inside the plug-in have no file
        // location. The struct lives only for the duration of the call, whereas the name it points
        // to is static.
        const clap_preset_discovery_location_t location = {CLAP_PRESET_DISCOVERY_IS_FACTORY_CONTENT,
                                                           location_name.c_str(),
                                                           CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN, nullptr};
        return self->indexer->declare_location(self->indexer, &location);
    } catch (...) {
        log_caught(log_target, "preset_discovery.init");
        return false;
    }
}

void CLAP_ABI provider_destroy(const clap_preset_discovery_provider_t* provider) noexcept
{
    // Frees what factory_create allocated, so the provider must not be used afterwards. For a null
    // or foreign provider, from gives null and delete does nothing.
    delete Provider::from(provider);
}

bool CLAP_ABI provider_get_metadata(const clap_preset_discovery_provider_t* provider, uint32_t location_kind,
                                    const char*, const clap_preset_discovery_metadata_receiver_t* receiver) noexcept
{
    // begin_preset is the one receiver callback the listing can't do without; the others are
    // tested where they are used and skipped when absent.
    if (!Provider::from(provider) || !receiver || !receiver->begin_preset)
        return false;
    if (location_kind != CLAP_PRESET_DISCOVERY_LOCATION_PLUGIN) {
        if (receiver->on_error)
            receiver->on_error(receiver, 0, "This provider declares no preset files");
        return false;
    }
    try {
        static const std::string creator(descriptor::vendor);
        const clap_universal_plugin_id_t plugin_id = {"clap", descriptor::clap_id};
        // Each name is sent twice, as the display name and as the load key, so the key a host
        // later passes to from_location is one the product's table can look up. begin_preset has
        // to come first, as the plug-in id and creator calls apply to the preset last begun. When
        // it returns false the receiver wants no more presets: the loop stops, and the result is
        // still true.
        for (const std::string& name : preset_names()) {
            if (!receiver->begin_preset(receiver, name.c_str(), name.c_str()))
                break;
            if (receiver->add_plugin_id)
                receiver->add_plugin_id(receiver, &plugin_id);
            if (receiver->add_creator)
                receiver->add_creator(receiver, creator.c_str());
        }
        return true;
    } catch (...) {
        log_caught(log_target, "preset_discovery.get_metadata");
        return false;
    }
}

const void* CLAP_ABI provider_get_extension(const clap_preset_discovery_provider_t*, const char*) noexcept
{
    return nullptr;
}

// [thread-safe]
uint32_t CLAP_ABI factory_count(const clap_preset_discovery_factory_t* factory) noexcept
{
    return factory ? 1 : 0;
}

// [thread-safe]
const clap_preset_discovery_provider_descriptor_t* CLAP_ABI factory_get_descriptor(
    const clap_preset_discovery_factory_t* factory, uint32_t index) noexcept
{
    if (!factory || index != 0)
        return nullptr;
    try {
        // The first call builds the static descriptor and its vendor string, which may allocate
        // and throw, hence the try block around a plain return.
        return &provider_descriptor();
    } catch (...) {
        log_caught(log_target, "preset_discovery.get_descriptor");
        return nullptr;
    }
}

// [thread-safe]
const clap_preset_discovery_provider_t* CLAP_ABI factory_create(const clap_preset_discovery_factory_t* factory,
                                                                const clap_preset_discovery_indexer_t* indexer,
                                                                const char* provider_id) noexcept
{
    if (!factory || !indexer || !provider_id ||
        std::strcmp(provider_id, descriptor::clap_preset_provider_id) != 0)
        return nullptr;
    try {
        // Ownership passes to the host with the returned pointer and ends in provider_destroy.
        auto* provider = new Provider;
        provider->indexer = indexer;
        // desc and provider_data must both be set before the pointer is returned: Provider::from
        // checks the first and casts the second, and without them every callback would refuse or
        // fail.
        provider->clap.desc = &provider_descriptor();
        provider->clap.provider_data = provider;
        provider->clap.init = provider_init;
        provider->clap.destroy = provider_destroy;
        provider->clap.get_metadata = provider_get_metadata;
        provider->clap.get_extension = provider_get_extension;
        return &provider->clap;
    } catch (...) {
        log_caught(log_target, "preset_discovery.create");
        return nullptr;
    }
}

}  // namespace

const clap_plugin_preset_load_t preset_load_extension = {from_location};
const clap_preset_discovery_factory_t preset_discovery_factory = {factory_count, factory_get_descriptor,
                                                                  factory_create};

void ClapGuiContext::preset_chosen(uint32_t preset_index)
{
    // An index past the table is ignored. The host is told the name, the same string the discovery
    // listing gave it as the load key, so its browser can match the two.
    if (preset_index < preset_count)
        owner_.host_.preset_loaded(preset_names()[preset_index].c_str());
}

}  // namespace zive::formats::clap
