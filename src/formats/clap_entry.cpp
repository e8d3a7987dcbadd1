// The CLAP module's entry, its factory of the one plug-in, and the
// preset-discovery factory beside it.
#include <atomic>
#include <cstring>
#include <string>

#include "adapter_common.h"
#include "clap/entry.h"
#include "clap/plugin-factory.h"
#include "clap_instance.h"
#include "product/descriptor.h"

namespace zive::formats::clap {

const clap_plugin_descriptor_t& plugin_descriptor() noexcept
{
    // CLAP reads the features up to a null pointer, so the list must end in one.
    static constexpr const char* feature_list[] = {descriptor::clap_features[0], descriptor::clap_features[1],
                                                   descriptor::clap_features[2], nullptr};
    // The descriptor below keeps raw pointers into these strings. They are static and never
    // modified, so the pointers stay valid for as long as a host may hold the descriptor.
    static const std::string name_text(descriptor::name);
    static const std::string vendor_text(descriptor::vendor);
    static const std::string url_text(descriptor::product_url);
    static const std::string version_text(descriptor::version);
    // Built on first use, from the one set of constants.
    static const clap_plugin_descriptor_t desc = {
        CLAP_VERSION_INIT,
        descriptor::clap_id,
        name_text.c_str(),
        vendor_text.c_str(),
        url_text.c_str(),
        descriptor::clap_manual_url,
        descriptor::clap_support_url,
        version_text.c_str(),
        descriptor::clap_description,
        const_cast<const char**>(feature_list),
    };
    return desc;
}

namespace {

uint32_t CLAP_ABI factory_count(const clap_plugin_factory_t* factory) noexcept
{
    return factory ? 1 : 0;
}

const clap_plugin_descriptor_t* CLAP_ABI factory_descriptor(const clap_plugin_factory_t* factory,
                                                            uint32_t index) noexcept
{
    // The factory offers one plug-in, so 0 is the only index with a descriptor.
    if (!factory || index != 0)
        return nullptr;
    try {
        return &plugin_descriptor();
    } catch (...) {
        log_caught(log_target, "factory_descriptor");
        return nullptr;
    }
}

const clap_plugin_t* CLAP_ABI factory_create(const clap_plugin_factory_t* factory, const clap_host_t* host,
                                             const char* plugin_id) noexcept
{
    // The null tests come first because strcmp and the read of the host's version need valid
    // pointers. A foreign id or an incompatible CLAP version yields no instance.
    if (!factory || !host || !plugin_id || std::strcmp(plugin_id, descriptor::clap_id) != 0 ||
        !clap_version_is_compatible(host->clap_version))
        return nullptr;
    try {
        // Nothing here keeps the instance: the host owns it from now on and ends it through the
        // returned plug-in's destroy call. If the constructor throws, the language frees the
        // memory and the host gets null.
        auto* instance = new ClapInstance(host);
        return instance->clap();
    } catch (...) {
        // Must be called from inside the handler, because log_caught rethrows the current
        // exception to read its text.
        log_caught(log_target, "factory_create");
        return nullptr;
    }
}

// Filled by position, so the order must follow clap_plugin_factory_t.
const clap_plugin_factory_t plugin_factory = {factory_count, factory_descriptor, factory_create};

std::atomic<int> entry_init_count{0};

bool CLAP_ABI entry_init(const char*) noexcept
{
    entry_init_count.fetch_add(1, std::memory_order_relaxed);
    return true;
}

void CLAP_ABI entry_deinit() noexcept
{
    entry_init_count.fetch_sub(1, std::memory_order_relaxed);
}

const void* CLAP_ABI entry_get_factory(const char* factory_id) noexcept
{
    if (!factory_id)
        return nullptr;
    if (std::strcmp(factory_id, CLAP_PLUGIN_FACTORY_ID) == 0)
        return &plugin_factory;
    // Preset discovery answers to two ids, the current one and the compatibility one, with the
    // same factory object.
    if (std::strcmp(factory_id, CLAP_PRESET_DISCOVERY_FACTORY_ID) == 0 ||
        std::strcmp(factory_id, CLAP_PRESET_DISCOVERY_FACTORY_ID_COMPAT) == 0)
        return &preset_discovery_factory;
    return nullptr;
}

}  // namespace
}  // namespace zive::formats::clap

// The host looks this symbol up by name after loading the module, so it needs C linkage and must
// be exported under exactly this name.
extern "C" CLAP_EXPORT const clap_plugin_entry_t clap_entry = {
    CLAP_VERSION_INIT,
    zive::formats::clap::entry_init,
    zive::formats::clap::entry_deinit,
    zive::formats::clap::entry_get_factory,
};
