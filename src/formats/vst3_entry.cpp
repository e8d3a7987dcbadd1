// The VST3 module's entry points and its factory of the one class.
#include <cstring>
#include <string_view>

#include "adapter_common.h"
#include "pluginterfaces/base/ipluginbase.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "product/descriptor.h"
#include "text_fields.h"
#include "vst3_plugin.h"

namespace zive::formats::vst3 {
namespace {

// A field's own width decides its encoding: narrow ones ASCII, wide ones UTF-16.
template <size_t N>
void copy_text(char8 (&dest)[N], std::string_view text) noexcept
{
    copy_ascii(dest, text);
}
// Chosen by overload on the element type of the destination array, so one template can fill both
// narrow and wide records. A 64-unit field takes at most 63 units and the zero.
template <size_t N>
void copy_text(char16 (&dest)[N], std::string_view text) noexcept
{
    copy_utf16(dest, text);
}

// What every class record of the factory says about the one class.
template <class Info>
void fill_class_info(Info& info) noexcept
{
    // Clears the whole record first, so fields not written below reach the host as zeros.
    info = {};
    // The class id is 16 raw bytes, not text: it is copied whole, with no terminating zero.
    std::memcpy(info.cid, descriptor::vst3_class_id.data(), sizeof(TUID));
    info.cardinality = PClassInfo::kManyInstances;
    // The category is narrow in every record, the Unicode one too, hence copy_ascii here and
    // copy_text for the name.
    copy_ascii(info.category, kVstAudioEffectClass);
    copy_text(info.name, descriptor::name);
}

// The fuller records, narrow and wide, add the same fields.
template <class Info>
void fill_class_info_details(Info& info) noexcept
{
    fill_class_info(info);
    // Zero claims none of the optional class flags, such as being able to run component and
    // controller on different computers.
    info.classFlags = 0;
    copy_ascii(info.subCategories, descriptor::vst3_category);
    copy_text(info.vendor, descriptor::vendor);
    copy_text(info.version, descriptor::version);
    copy_text(info.sdkVersion, kVstVersionString);
}

// Hands out descriptions of the single class and creates its instances. It keeps no data of its
// own, so calls to it share no state.
class Vst3Factory final : public IPluginFactory3 {
public:
    tresult PLUGIN_API queryInterface(const TUID query_iid, void** obj) override
    {
        if (!obj)
            return kInvalidArgument;
        *obj = nullptr;
        if (!query_iid)
            return kInvalidArgument;
        // The factory interfaces derive from each other in a single chain, so one pointer answers
        // for all four ids.
        if (iidEqual(query_iid, FUnknown_iid) || iidEqual(query_iid, IPluginFactory_iid) || iidEqual(query_iid, IPluginFactory2_iid) ||
            iidEqual(query_iid, IPluginFactory3_iid)) {
            *obj = static_cast<IPluginFactory3*>(this);
            return kResultOk;
        }
        return kNoInterface;
    }
    // The factory is a static object that lives as long as the module.
    uint32 PLUGIN_API addRef() override { return 1; }
    uint32 PLUGIN_API release() override { return 1; }

    tresult PLUGIN_API getFactoryInfo(PFactoryInfo* info) override
    {
        if (!info)
            return kInvalidArgument;
        *info = {};
        copy_ascii(info->vendor, descriptor::vendor);
        copy_ascii(info->url, descriptor::product_url);
        copy_ascii(info->email, descriptor::email);
        // Tells the host that getClassInfoUnicode is there to be used.
        info->flags = PFactoryInfo::kUnicode;
        return kResultOk;
    }

    int32 PLUGIN_API countClasses() override { return 1; }

    tresult PLUGIN_API getClassInfo(int32 index, PClassInfo* info) override
    {
        // With one class the sole valid index is 0; negative ones are refused here too.
        if (index != 0 || !info)
            return kInvalidArgument;
        fill_class_info(*info);
        return kResultOk;
    }

    tresult PLUGIN_API getClassInfo2(int32 index, PClassInfo2* info) override
    {
        if (index != 0 || !info)
            return kInvalidArgument;
        fill_class_info_details(*info);
        return kResultOk;
    }

    tresult PLUGIN_API getClassInfoUnicode(int32 index, PClassInfoW* info) override
    {
        if (index != 0 || !info)
            return kInvalidArgument;
        fill_class_info_details(*info);
        return kResultOk;
    }

    tresult PLUGIN_API createInstance(FIDString cid, FIDString query_iid, void** obj) override
    {
        if (!obj)
            return kInvalidArgument;
        *obj = nullptr;
        // Despite its string type, cid holds the raw class id. It may contain zero bytes, so it is
        // compared by length and not as text.
        if (!cid || !query_iid || std::memcmp(cid, descriptor::vst3_class_id.data(), sizeof(TUID)) != 0)
            return kNoInterface;
        try {
            auto* instance = new Vst3Plugin();
            // The query takes the host's reference and the release drops the one from creation. If
            // the interface is unknown, that release destroys the instance and obj stays null.
            const tresult result = instance->queryInterface(query_iid, obj);
            instance->release();
            return result;
        } catch (...) {
            // No exception may cross into the host, so whatever the constructor throws becomes a
            // result code.
            log_caught(log_target, "createInstance");
            return kOutOfMemory;
        }
    }

    tresult PLUGIN_API setHostContext(FUnknown*) override { return kResultOk; }
};

Vst3Factory factory;

}  // namespace
}  // namespace zive::formats::vst3

extern "C" {

SMTG_EXPORT_SYMBOL Steinberg::IPluginFactory* PLUGIN_API GetPluginFactory()
{
    // No reference is added, since the factory's count is fixed at 1.
    return &zive::formats::vst3::factory;
}

#ifdef _WIN32
SMTG_EXPORT_SYMBOL bool InitDll()
{
    return true;
}

SMTG_EXPORT_SYMBOL bool ExitDll()
{
    return true;
}
#else
// Linux hosts look up ModuleEntry and ModuleExit by name and give up on the module if the entry
// returns false. There is nothing to set up, and the library handle passed in is not used.
SMTG_EXPORT_SYMBOL bool ModuleEntry(void*)
{
    return true;
}

SMTG_EXPORT_SYMBOL bool ModuleExit()
{
    return true;
}
#endif
}
