/*
 * Plays the pedal through a render endpoint, with an optional capture endpoint feeding it. start
 * and poll go through launch, which makes the audio thread and waits until run has set opening_ to
 * opened or failed. On that thread run picks the endpoints, opens the output first because its
 * rate binds the input, prepares the processor and then loops: captured frames go into a ring,
 * from the ring through the processor, and out to the device. The main thread asks for an end with
 * stop_; the audio thread reports a broken device with lost_, which poll turns into a retry.
 */
#include "wasapi_link.h"

#include <windows.h>
#include <audioclient.h>
#include <avrt.h>
#include <mmdeviceapi.h>
#include <mmreg.h>
#include <propidl.h>
#include <propsys.h>

#include <algorithm>
#include <cmath>
#include <cstring>

#include "live/log.h"

namespace zive::live {

namespace {

// The endpoint's friendly name; spelled out here rather than through the
// header that would define every device key in this unit.
const PROPERTYKEY friendly_name_key = {{0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 14};

// The two sample subformats, by the base GUID with the format tag in front.
constexpr GUID subformat(unsigned short tag) {
    // Data1 holds the format tag, which is why kind_of can compare that one field and pass over
    // the rest of the GUID.
    return GUID{tag, 0x0000, 0x0010, {0x80, 0x00, 0x00, 0xaa, 0x00, 0x38, 0x9b, 0x71}};
}
constexpr auto retry_interval = std::chrono::seconds(1);

// Owns one reference to a COM object and releases it on destruction. Copying is off, since two
// owners of one reference would release it twice.
template <class T>
class Com {
public:
    Com() = default;
    Com(const Com&) = delete;
    Com& operator=(const Com&) = delete;
    ~Com() { reset(); }
    void reset() {
        if (p_ != nullptr) p_->Release();
        p_ = nullptr;
    }
    // Hands out the slot for a call that returns an interface. What was held is released first,
    // and a pointer written to the slot is taken over without an AddRef, so a borrowed pointer
    // needs one of its own.
    T** put() {
        reset();
        return &p_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }
    T* operator->() const { return p_; }
    T* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }

private:
    T* p_ = nullptr;
};

// Joins this thread to COM for the life of the object. Declare it before any Com pointer in the
// same scope: locals are destroyed in reverse, so the pointers are released before CoUninitialize.
struct ComApartment {
    explicit ComApartment(DWORD model) : ok(SUCCEEDED(CoInitializeEx(nullptr, model))) {}
    ~ComApartment() {
        // Only a successful CoInitializeEx may be balanced; S_FALSE, for a thread already
        // initialised the same way, counts as success.
        if (ok) CoUninitialize();
    }
    bool ok;
};

std::string utf8(const wchar_t* text) {
    if (text == nullptr) return {};
    // A length of -1 makes the count include the terminating null: "abc" gives 4, so the string is
    // made 3 long. A count of 0 is a failed conversion and 1 an empty text; both return an empty
    // string.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return {};
    std::string out(static_cast<std::size_t>(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
    return out;
}

std::string lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

std::string hresult_text(HRESULT hr) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(hr));
    return code;
}

// An endpoint whose name cannot be read gets an empty one and still appears in the lists.
std::string name_of(IMMDevice* device) {
    Com<IPropertyStore> store;
    if (FAILED(device->OpenPropertyStore(STGM_READ, store.put()))) return {};
    PROPVARIANT value;
    PropVariantInit(&value);
    std::string name;
    if (SUCCEEDED(store->GetValue(friendly_name_key, &value)) && value.vt == VT_LPWSTR) name = utf8(value.pwszVal);
    PropVariantClear(&value);
    return name;
}

std::wstring id_of(IMMDevice* device) {
    LPWSTR id = nullptr;
    std::wstring out;
    if (SUCCEEDED(device->GetId(&id)) && id != nullptr) {
        out = id;
        // GetId allocates the text with the COM allocator, so it is copied and then freed here.
        CoTaskMemFree(id);
    }
    return out;
}

// What find_endpoints gathers for one direction. chosen stays empty when nothing matched, and all
// still lists what there was, for the error message.
struct Found {
    std::vector<Endpoint> all;
    Com<IMMDevice> chosen;
};

// The active endpoints of one direction, and the one asked for: by part of
// its name, or the default.
void find_endpoints(IMMDeviceEnumerator* enumerator, EDataFlow flow, const std::string& wanted, Found& found) {
    // Stays empty when there is no default endpoint; then no entry is marked as default, and an
    // empty wanted chooses nothing.
    std::wstring default_id;
    {
        Com<IMMDevice> device;
        if (SUCCEEDED(enumerator->GetDefaultAudioEndpoint(flow, eConsole, device.put()))) default_id = id_of(device.get());
    }
    Com<IMMDeviceCollection> collection;
    if (FAILED(enumerator->EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, collection.put()))) return;
    UINT count = 0;
    collection->GetCount(&count);
    const std::string needle = lower(wanted);
    for (UINT i = 0; i < count; ++i) {
        Com<IMMDevice> device;
        if (FAILED(collection->Item(i, device.put()))) continue;
        Endpoint e{name_of(device.get()), !default_id.empty() && id_of(device.get()) == default_id};
        // The first match wins, in the order the system lists them. Case is ignored: "usb" takes
        // "Speakers (USB Audio)". With no name wanted, the default endpoint is taken instead.
        const bool take = !found.chosen && (needle.empty() ? e.is_default : lower(e.name).find(needle) != std::string::npos);
        found.all.push_back(e);
        if (take) {
            IMMDevice* raw = device.get();
            // device releases its own reference at the end of this pass, so chosen needs a second
            // one to keep the endpoint alive.
            raw->AddRef();
            *found.chosen.put() = raw;
        }
    }
}

std::string names(const std::vector<Endpoint>& all) {
    std::string text;
    for (const Endpoint& e : all) text += (text.empty() ? "" : ", ") + e.name;
    return text.empty() ? "none" : text;
}

// How the device's samples are stored.
enum class SampleKind { f32, i16, i24, i32, unsupported };

// The format handed to WASAPI, along with the few facts the sample loops need from it.
struct Format {
    WAVEFORMATEXTENSIBLE wave{};
    SampleKind kind = SampleKind::unsupported;
    unsigned channels = 0;
    unsigned bytes_per_frame = 0;
};

// Sorts a device format into the kinds read_sample and write_sample handle; whatever else comes is
// unsupported and must not reach the loops.
SampleKind kind_of(const WAVEFORMATEX& f) {
    bool is_float = f.wFormatTag == WAVE_FORMAT_IEEE_FLOAT;
    bool is_pcm = f.wFormatTag == WAVE_FORMAT_PCM;
    unsigned valid = f.wBitsPerSample;
    // The extension is 22 bytes long, so a smaller cbSize means the fields after the basic header
    // are not there to be read.
    if (f.wFormatTag == WAVE_FORMAT_EXTENSIBLE && f.cbSize >= 22) {
        const auto& x = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(f);
        is_float = x.SubFormat.Data1 == WAVE_FORMAT_IEEE_FLOAT;
        is_pcm = x.SubFormat.Data1 == WAVE_FORMAT_PCM;
        valid = x.Samples.wValidBitsPerSample;
    }
    if (is_float && f.wBitsPerSample == 32) return SampleKind::f32;
    if (is_pcm && f.wBitsPerSample == 16) return SampleKind::i16;
    if (is_pcm && f.wBitsPerSample == 24) return SampleKind::i24;
    // 24 valid bits in a 32-bit container read and write as 32-bit integers.
    if (is_pcm && f.wBitsPerSample == 32 && (valid == 24 || valid == 32)) return SampleKind::i32;
    return SampleKind::unsupported;
}

Format format_from(const WAVEFORMATEX& f) {
    Format out;
    // Copies only what the header says is there: 18 bytes for a plain format with cbSize 0, up to
    // 40 for an extensible one. The rest of wave stays zero.
    std::memcpy(&out.wave, &f, std::min<std::size_t>(sizeof out.wave, sizeof(WAVEFORMATEX) + f.cbSize));
    out.kind = kind_of(f);
    out.channels = f.nChannels;
    out.bytes_per_frame = f.nBlockAlign;
    return out;
}

// Builds the format to offer in exclusive mode, where the device is asked directly and no mixer
// converts. The valid bits equal the container size in each kind.
Format exclusive_format(unsigned rate, unsigned channels, SampleKind kind) {
    Format out;
    WAVEFORMATEXTENSIBLE& x = out.wave;
    const unsigned container = kind == SampleKind::i16 ? 16 : kind == SampleKind::i24 ? 24 : 32;
    x.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    x.Format.nChannels = static_cast<WORD>(channels);
    x.Format.nSamplesPerSec = rate;
    x.Format.wBitsPerSample = static_cast<WORD>(container);
    // Bytes in one frame across the channels: stereo i24 gives 2 * 24 / 8 = 6, which at 48000 Hz
    // makes 288000 bytes a second.
    x.Format.nBlockAlign = static_cast<WORD>(channels * container / 8);
    x.Format.nAvgBytesPerSec = rate * x.Format.nBlockAlign;
    x.Format.cbSize = 22;
    x.Samples.wValidBitsPerSample = static_cast<WORD>(container);
    // open_stream asks for at most two channels, so one means mono and otherwise it is a left and
    // right pair.
    x.dwChannelMask = channels == 1 ? SPEAKER_FRONT_CENTER : (SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT);
    x.SubFormat = subformat(kind == SampleKind::f32 ? WAVE_FORMAT_IEEE_FLOAT : WAVE_FORMAT_PCM);
    out.kind = kind;
    out.channels = channels;
    out.bytes_per_frame = x.Format.nBlockAlign;
    return out;
}

// Turns one stored sample into a float, with integer full scale mapped to -1 up to just under 1. p
// need not be aligned, hence the memcpy.
float read_sample(const BYTE* p, SampleKind kind) {
    switch (kind) {
    case SampleKind::f32: {
        float v;
        std::memcpy(&v, p, 4);
        return v;
    }
    case SampleKind::i16: {
        std::int16_t v;
        std::memcpy(&v, p, 2);
        return static_cast<float>(v) / 32768.0f;
    }
    case SampleKind::i24: {
        // The three little-endian bytes go into the top of a 32-bit integer, so the sign bit lands
        // in bit 31 and no sign extension is needed. Bytes 00 00 40 become 0x40000000, which is
        // 0.5 after the division.
        const std::int32_t v = static_cast<std::int32_t>((static_cast<std::uint32_t>(p[0]) << 8) |
                                                         (static_cast<std::uint32_t>(p[1]) << 16) |
                                                         (static_cast<std::uint32_t>(p[2]) << 24));
        return static_cast<float>(v) / 2147483648.0f;
    }
    case SampleKind::i32: {
        std::int32_t v;
        std::memcpy(&v, p, 4);
        return static_cast<float>(v) / 2147483648.0f;
    }
    default: return 0.0f;
    }
}

// The reverse of read_sample. Integer kinds are limited to full scale, as a larger value would not
// fit; a float sample is written as it came, without the limit.
void write_sample(BYTE* p, SampleKind kind, float x) {
    const double clipped = std::clamp(static_cast<double>(x), -1.0, 1.0);
    switch (kind) {
    case SampleKind::f32: std::memcpy(p, &x, 4); break;
    case SampleKind::i16: {
        // The positive side has one step less: 1.0 scales to 32768 and is held at 32767, while
        // -1.0 reaches -32768. The same holds for the wider integers below.
        const auto v = static_cast<std::int16_t>(std::lround(std::clamp(clipped * 32768.0, -32768.0, 32767.0)));
        std::memcpy(p, &v, 2);
        break;
    }
    case SampleKind::i24: {
        // Rounded as a 32-bit integer, of which the low three bytes are stored, lowest first,
        // matching read_sample.
        const auto v = static_cast<std::int32_t>(std::lround(std::clamp(clipped * 8388608.0, -8388608.0, 8388607.0)));
        p[0] = static_cast<BYTE>(v & 0xFF);
        p[1] = static_cast<BYTE>((v >> 8) & 0xFF);
        p[2] = static_cast<BYTE>((v >> 16) & 0xFF);
        break;
    }
    case SampleKind::i32: {
        const auto v = static_cast<std::int32_t>(std::llround(std::clamp(clipped * 2147483648.0, -2147483648.0, 2147483647.0)));
        std::memcpy(p, &v, 4);
        break;
    }
    default: break;
    }
}

// One direction's client, opened on the audio thread.
struct Stream {
    Com<IMMDevice> device;
    Com<IAudioClient> client;
    Format format;
    UINT32 buffer_frames = 0;
    std::string name;
};

// Makes and initialises the client for s.device, which the caller has set along with s.name. On
// failure why holds the reason to show. A rate_wanted of 0 accepts the device's own rate; event is
// used only when events is true.
HRESULT open_stream(Stream& s, bool exclusive, bool events, unsigned rate_wanted, HANDLE event, std::string& why) {
    HRESULT hr = s.device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, s.client.put_void());
    if (FAILED(hr)) {
        why = "cannot use " + s.name + " (" + hresult_text(hr) + ")";
        return hr;
    }
    WAVEFORMATEX* mix = nullptr;
    hr = s.client->GetMixFormat(&mix);
    if (FAILED(hr) || mix == nullptr) {
        why = "cannot read the format of " + s.name;
        return FAILED(hr) ? hr : E_FAIL;
    }
    const unsigned rate = rate_wanted != 0 ? rate_wanted : mix->nSamplesPerSec;
    const unsigned channels = std::max<unsigned>(1, mix->nChannels);
    // Copied out now because mix is freed on the next line.
    Format shared = format_from(*mix);
    CoTaskMemFree(mix);
    const DWORD flags = events ? AUDCLNT_STREAMFLAGS_EVENTCALLBACK : 0;
    if (!exclusive) {
        if (shared.kind == SampleKind::unsupported) {
            why = s.name + " mixes in a sample format this program does not write";
            return E_FAIL;
        }
        // The ring does no rate conversion, so in shared mode an input mixing at 44100 Hz is
        // refused beside an output at 48000 Hz.
        if (rate_wanted != 0 && shared.wave.Format.nSamplesPerSec != rate_wanted) {
            why = s.name + " runs at " + std::to_string(shared.wave.Format.nSamplesPerSec) + " Hz, the output at " +
                  std::to_string(rate_wanted) + " Hz";
            return E_FAIL;
        }
        s.format = shared;
        hr = s.client->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, 0, 0,
                                  reinterpret_cast<const WAVEFORMATEX*>(&s.format.wave), nullptr);
    } else {
        REFERENCE_TIME default_period = 0, minimum_period = 0;
        s.client->GetDevicePeriod(&default_period, &minimum_period);
        // Remains the result when the loop finds no accepted kind, and so leads to the message
        // about formats below.
        hr = AUDCLNT_E_UNSUPPORTED_FORMAT;
        HRESULT refusal = S_OK;  // the system's answer to the last format it refused
        // Tried in order from float down to 16 bits; the first one the device accepts is used, and
        // the loop ends there whether or not Initialize succeeds.
        for (const SampleKind kind : {SampleKind::f32, SampleKind::i32, SampleKind::i24, SampleKind::i16}) {
            const unsigned wanted_channels = std::min(channels, 2u);
            Format f = exclusive_format(rate, wanted_channels, kind);
            refusal = s.client->IsFormatSupported(AUDCLNT_SHAREMODE_EXCLUSIVE,
                                                  reinterpret_cast<const WAVEFORMATEX*>(&f.wave), nullptr);
            if (refusal != S_OK) continue;
            s.format = f;
            const REFERENCE_TIME period = minimum_period > 0 ? minimum_period : default_period;
            // An event-driven exclusive stream must be given the same length for its buffer and
            // its period. The shortest period the device offers is preferred, to keep the delay
            // low.
            hr = s.client->Initialize(AUDCLNT_SHAREMODE_EXCLUSIVE, flags, period, events ? period : 0,
                                      reinterpret_cast<const WAVEFORMATEX*>(&s.format.wave), nullptr);
            if (hr == AUDCLNT_E_BUFFER_SIZE_NOT_ALIGNED) {
                // The device wants its period in whole frames of its own.
                UINT32 frames = 0;
                s.client->GetBufferSize(&frames);
                // After this error GetBufferSize gives the aligned frame count, turned here into
                // units of 100 ns: 480 frames at 48000 Hz make 100000, or 10 ms.
                const REFERENCE_TIME aligned = static_cast<REFERENCE_TIME>(
                    std::llround(1e7 * static_cast<double>(frames) / static_cast<double>(rate)));
                // A client whose Initialize ended this way is not used again: put_void releases it
                // and a fresh one is activated for the aligned length.
                s.device->Activate(__uuidof(IAudioClient), CLSCTX_ALL, nullptr, s.client.put_void());
                hr = s.client->Initialize(AUDCLNT_SHAREMODE_EXCLUSIVE, flags, aligned, events ? aligned : 0,
                                          reinterpret_cast<const WAVEFORMATEX*>(&s.format.wave), nullptr);
            }
            break;
        }
        if (hr == AUDCLNT_E_UNSUPPORTED_FORMAT) {
            why = refusal == AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED
                      ? s.name + " does not allow exclusive mode (it answered " + hresult_text(refusal) +
                            "); --shared plays in shared mode"
                      : s.name + " takes no format this program writes in exclusive mode at " + std::to_string(rate) +
                            " Hz (it answered " + hresult_text(refusal) + ")";
            return hr;
        }
    }
    if (FAILED(hr)) {
        why = (hr == AUDCLNT_E_DEVICE_IN_USE ? s.name + " is in use by another program"
                                             : "cannot open " + s.name + " (" + hresult_text(hr) + ")");
        return hr;
    }
    // A client opened with the event flag needs its handle before Start, or Start fails.
    if (events) s.client->SetEventHandle(event);
    s.client->GetBufferSize(&s.buffer_frames);
    return S_OK;
}

}  // namespace

// Uses the same search as run with no name wanted, so the entry marked as default is the one
// playback would take. Only the lists leave this function; the COM objects are released before it
// returns.
EndpointList list_endpoints() {
    EndpointList list;
    ComApartment com(COINIT_MULTITHREADED);
    Com<IMMDeviceEnumerator> enumerator;
    if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                enumerator.put_void()))) {
        list.problem = "the audio system cannot be asked for its devices";
        return list;
    }
    Found outputs, inputs;
    find_endpoints(enumerator.get(), eRender, "", outputs);
    find_endpoints(enumerator.get(), eCapture, "", inputs);
    list.outputs = outputs.all;
    list.inputs = inputs.all;
    return list;
}

WasapiLink::WasapiLink(LiveProcessor& processor, WasapiSettings settings)
    : processor_(processor), settings_(std::move(settings)) {}

WasapiLink::~WasapiLink() { stop(); }

// Starts the audio thread and blocks the caller until the devices are open or have failed. thread_
// must not be joinable on entry, since assigning to a running std::thread ends the program; poll
// joins the old one before it retries.
bool WasapiLink::launch(std::string& error) {
    // The flags are reset before the thread exists, so nothing left from the last run can end the
    // new one or look like its result.
    stop_.store(false);
    lost_.store(false);
    opening_.store(Opening::pending);
    thread_ = std::thread([this] { run(); });
    while (opening_.load() == Opening::pending) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (opening_.load() == Opening::failed) {
        join();
        // Read after the join, when the audio thread can no longer be writing it.
        error = open_error_;
        return false;
    }
    return true;
}

bool WasapiLink::start(std::string& error) {
    if (!launch(error)) return false;
    shown_status_ = status_text();
    return true;
}

// Harmless when no thread was started or it has already been joined. The wait can last as long as
// the audio thread's 200 ms wait for its event.
void WasapiLink::join() noexcept {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
}

// Clearing waiting_ keeps a later poll from opening the devices again. The destructor calls this
// too, so after an explicit stop the processor is stopped a second time.
void WasapiLink::stop() {
    join();
    processor_.stop();
    waiting_ = false;
}

// Must be called regularly, as it is the only place where a lost device is noticed and reopened.
// The loss is handled in one call and the first attempt comes in a later one, at least a second
// after.
bool WasapiLink::poll() {
    if (thread_.joinable() && lost_.load()) {
        join();
        processor_.stop();
        say("the audio device went away; waiting for it to return");
        waiting_ = true;
        next_attempt_ = std::chrono::steady_clock::now() + retry_interval;
    } else if (waiting_ && std::chrono::steady_clock::now() >= next_attempt_) {
        // Set before launch, so a failed attempt also waits its second. launch holds up the
        // calling thread while the devices open.
        next_attempt_ = std::chrono::steady_clock::now() + retry_interval;
        std::string error;
        if (launch(error)) {
            waiting_ = false;
            say("the audio device is back: " + description_);
        } else {
            inform(error);
        }
    }
    // Compared as text, so a device that returns with another rate or buffer size counts as a
    // change too.
    const std::string now = status_text();
    if (now == shown_status_) return false;
    shown_status_ = now;
    return true;
}

// connected also requires a joinable thread, so a failed or stopped link falls to the first
// branch, and waiting_ tells a lost device from none.
std::string WasapiLink::status_text() const {
    if (!connected()) return waiting_ ? "audio device gone: waiting for it to return" : "no audio device";
    return description_;
}

// The whole life of the audio thread. Up to the store of opened a problem ends in fail and goes
// back through launch; after that, leaving the loop without a stop request sets lost_.
void WasapiLink::run() noexcept {
    // The text is written before opening_ changes, because launch acts as soon as it sees failed.
    auto fail = [this](std::string why) {
        open_error_ = std::move(why);
        opening_.store(Opening::failed);
    };
    ComApartment com(COINIT_MULTITHREADED);
    if (!com.ok) return fail("the audio system could not be started on this thread");
    Com<IMMDeviceEnumerator> enumerator;
    if (FAILED(CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL, __uuidof(IMMDeviceEnumerator),
                                enumerator.put_void())))
        return fail("the audio system cannot be asked for its devices");

    Found outputs, inputs;
    find_endpoints(enumerator.get(), eRender, settings_.output_device, outputs);
    find_endpoints(enumerator.get(), eCapture, settings_.input_device, inputs);
    if (!outputs.chosen) {
        if (outputs.all.empty()) return fail("no audio output device is active");
        if (settings_.output_device.empty()) return fail("there is no default audio output device");
        return fail("no output device matches \"" + settings_.output_device + "\" (there are: " + names(outputs.all) + ")");
    }
    if (!inputs.chosen && !settings_.input_device.empty())
        return fail("no input device matches \"" + settings_.input_device + "\" (there are: " + names(inputs.all) + ")");

    // Auto-reset, so a successful wait uses up the signal and one device period leads to one pass
    // of the loop.
    HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    if (event == nullptr) return fail("cannot make the audio event");
    Stream render;
    *render.device.put() = outputs.chosen.get();
    // The slot took the pointer without a reference while outputs.chosen keeps its own, so this
    // one belongs to the stream.
    render.device->AddRef();
    render.name = name_of(render.device.get());
    std::string why;
    // Opened before the input and with rate 0: the output sets the rate, and its event drives the
    // loop. The input has no event and is emptied on each output period.
    if (FAILED(open_stream(render, settings_.exclusive, true, 0, event, why))) {
        CloseHandle(event);
        return fail(why);
    }
    const unsigned rate = render.format.wave.Format.nSamplesPerSec;
    Stream capture;
    bool have_input = false;
    if (inputs.chosen) {
        *capture.device.put() = inputs.chosen.get();
        capture.device->AddRef();
        capture.name = name_of(capture.device.get());
        std::string capture_why;
        // An input that will not open is reported but does not stop playback; the processor then
        // gets silence.
        have_input = SUCCEEDED(open_stream(capture, settings_.exclusive, false, rate, nullptr, capture_why));
        if (!have_input) say(capture_why + "; playing without an input");
    } else {
        say("no audio input device; playing without an input");
    }

    Com<IAudioRenderClient> render_client;
    Com<IAudioCaptureClient> capture_client;
    if (FAILED(render.client->GetService(__uuidof(IAudioRenderClient), render_client.put_void()))) {
        CloseHandle(event);
        return fail("cannot write to " + render.name);
    }
    if (have_input && FAILED(capture.client->GetService(__uuidof(IAudioCaptureClient), capture_client.put_void())))
        have_input = false;

    // The largest block the loop can ask for, since room never exceeds it; the processor is
    // prepared for it and the buffers below are sized by it.
    const std::uint32_t max_frames = render.buffer_frames;
    if (!processor_.prepare(static_cast<double>(rate), max_frames)) {
        CloseHandle(event);
        return fail("the pedal cannot run at " + std::to_string(rate) + " Hz");
    }
    // Everything the loop needs, made before it runs.
    std::vector<float> in_left(max_frames), in_right(max_frames), out_left(max_frames), out_right(max_frames);
    const std::size_t ring_frames = static_cast<std::size_t>(max_frames) * 4;
    std::vector<float> ring_left(ring_frames), ring_right(ring_frames);
    // The frames held start at ring_read and there are ring_count of them; both channels share
    // these positions. The count tells a full ring from an empty one.
    std::size_t ring_read = 0, ring_count = 0;

    // Written before opening_ is set to opened, after which the main thread reads it.
    description_ = std::string("WASAPI ") + (settings_.exclusive ? "exclusive" : "shared") + ", " +
                   std::to_string(rate) + " Hz, " + std::to_string(max_frames) + " frames";

    DWORD task_index = 0;
    // A null result is no failure: the loop runs without the raised priority, and there is nothing
    // to revert at the end.
    HANDLE task = AvSetMmThreadCharacteristicsW(L"Pro Audio", &task_index);
    // The first buffer is silence, so the device starts with something to play.
    BYTE* data = nullptr;
    if (SUCCEEDED(render_client->GetBuffer(max_frames, &data))) render_client->ReleaseBuffer(max_frames, AUDCLNT_BUFFERFLAGS_SILENT);
    render.client->Start();
    if (have_input) capture.client->Start();
    opening_.store(Opening::opened);

    while (!stop_.load()) {
        // The time limit lets the loop look at stop_ about five times a second even if the device
        // signals nothing.
        if (WaitForSingleObject(event, 200) != WAIT_OBJECT_0) continue;
        HRESULT hr = S_OK;
        // Whatever the input has, into the ring; the oldest frames go first
        // when it would overflow.
        if (have_input) {
            UINT32 packet = 0;
            // Several packets may have gathered since the last output period, so they are taken
            // until none is left.
            while (SUCCEEDED(hr = capture_client->GetNextPacketSize(&packet)) && packet > 0) {
                BYTE* captured = nullptr;
                UINT32 frames = 0;
                DWORD flags = 0;
                hr = capture_client->GetBuffer(&captured, &frames, &flags, nullptr, nullptr);
                if (FAILED(hr)) break;
                const unsigned step = capture.format.bytes_per_frame;
                // Bytes of one sample: a stereo 16-bit frame has 4 bytes, so the right sample
                // starts at offset 2.
                const unsigned bytes = step / std::max(1u, capture.format.channels);
                for (UINT32 i = 0; i < frames; ++i) {
                    const BYTE* frame = captured + static_cast<std::size_t>(i) * step;
                    const bool silent = (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0;
                    const float l = silent ? 0.0f : read_sample(frame, capture.format.kind);
                    // A mono input goes to both sides, and a packet marked silent counts as zeros
                    // without its data being read.
                    const float r = silent || capture.format.channels < 2 ? l : read_sample(frame + bytes, capture.format.kind);
                    if (ring_count == ring_frames) {
                        ring_read = (ring_read + 1) % ring_frames;
                        --ring_count;
                    }
                    // With 1920 places, ring_read 1900 and ring_count 100, the next frame goes to
                    // 2000 % 1920 = 80.
                    const std::size_t at = (ring_read + ring_count) % ring_frames;
                    ring_left[at] = l;
                    ring_right[at] = r;
                    ++ring_count;
                }
                capture_client->ReleaseBuffer(frames);
            }
            // Losing the input device ends the loop as losing the output does, and both are
            // reopened together. Other capture errors leave the output playing.
            if (hr == AUDCLNT_E_DEVICE_INVALIDATED) break;
        }
        UINT32 room = max_frames;
        // In shared mode part of the buffer may still be waiting to play: with 960 frames and a
        // padding of 480, room is 480. An event-driven exclusive stream hands over its whole
        // buffer each time.
        if (!settings_.exclusive) {
            UINT32 padding = 0;
            hr = render.client->GetCurrentPadding(&padding);
            if (FAILED(hr)) break;
            room = max_frames - std::min(padding, max_frames);
        }
        if (room == 0) continue;
        // Input beyond two periods is latency nobody wants: dropped.
        while (ring_count > static_cast<std::size_t>(room) * 2) {
            ring_read = (ring_read + 1) % ring_frames;
            --ring_count;
        }
        for (UINT32 i = 0; i < room; ++i) {
            if (ring_count > 0) {
                in_left[i] = ring_left[ring_read];
                in_right[i] = ring_right[ring_read];
                ring_read = (ring_read + 1) % ring_frames;
                --ring_count;
            } else {
                // When the input runs short the rest of the block is silence, so the output is
                // still filled on time.
                in_left[i] = in_right[i] = 0.0f;
            }
        }
        processor_.process(in_left.data(), in_right.data(), out_left.data(), out_right.data(), room);
        hr = render_client->GetBuffer(room, &data);
        if (FAILED(hr)) break;
        const unsigned step = render.format.bytes_per_frame;
        const unsigned bytes = step / std::max(1u, render.format.channels);
        for (UINT32 i = 0; i < room; ++i) {
            BYTE* frame = data + static_cast<std::size_t>(i) * step;
            // Left and right go to the first two channels and further ones get silence; a mono
            // output plays the left side only.
            for (unsigned c = 0; c < render.format.channels; ++c)
                write_sample(frame + c * bytes, render.format.kind, c == 0 ? out_left[i] : c == 1 ? out_right[i] : 0.0f);
        }
        hr = render_client->ReleaseBuffer(room, 0);
        if (FAILED(hr)) break;
    }
    // A failure that was not a stop request: the device is gone or broke.
    if (!stop_.load()) lost_.store(true);
    render.client->Stop();
    if (have_input) capture.client->Stop();
    // Undone on the same thread that asked for it.
    if (task != nullptr) AvRevertMmThreadCharacteristics(task);
    processor_.hold();
    CloseHandle(event);
}

}  // namespace zive::live
