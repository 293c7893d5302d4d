#include "platform/devenum/system_device_enum.h"

#include <memory>
#include <string>
#include <vector>

#include "platform/audio/capture_filter.h"
#include "platform/audio/renderer_filter.h"
#include "platform/audio/sound_server.h"
#include "platform/com/com_object.h"
#include "platform/com/error_text.h"
#include "platform/com/utf.h"
#include "platform/devenum/device_entry.h"
#include "platform/devenum/moniker_enum.h"
#include "platform/filters/builtin_filters.h"

namespace platform {

namespace {

using Entries = std::vector<DeviceEntry>;

std::string Described(const audio::Device& device) { return "\"" + device.description + "\" (" + device.name + ")"; }

// A device found by a name that others of its category share is one of several a user
// may have given that name: each says, when its filter is made, which it is and which
// the others are.
void TellNamesakes(const std::vector<audio::Device>& devices, bool input, Entries* entries) {
    for (std::size_t chosen = 0; chosen < entries->size(); ++chosen) {
        const std::u16string& name = (*entries)[chosen].friendlyName;
        std::string others;
        std::size_t count = 1;
        for (std::size_t other = 0; other < entries->size(); ++other) {
            if (other == chosen || (*entries)[other].friendlyName != name) continue;
            others += (count == 1 ? " " : ", ") + Described(devices[other]);
            ++count;
        }
        if (count == 1) continue;
        (*entries)[chosen].namesakesNotice = audio::ProgramName() + ": " + std::to_string(count) +
                                             (input ? " microphones" : " speakers") + " are named \"" + ToUtf8(name) +
                                             "\"; using " + Described(devices[chosen]) + ", not" + others + ".";
    }
}

// What every category lists: the server's devices, in its order, or the built-in filters.
Failure ListCategory(REFCLSID category, Entries* entries) {
    if (category == CLSID_LegacyAmFilterCategory) {
        for (const BuiltinFilter& filter : kBuiltinFilters)
            entries->push_back({filter.friendlyName, filter.create, {}});
        return S_OK;
    }
    const bool input = category == CLSID_AudioInputDeviceCategory;
    if (!input && category != CLSID_AudioRendererCategory) return S_OK;

    std::shared_ptr<audio::SoundServer> server;
    if (Failure connected = audio::ConnectSoundServer(&server); connected.Failed()) return connected;
    std::vector<audio::Device> devices;
    if (Failure listed = input ? server->ListSources(&devices) : server->ListSinks(&devices); listed.Failed())
        return listed;
    for (const audio::Device& device : devices) {
        const std::u16string description = FromUtf8(device.description);
        DeviceEntry entry{AudioDeviceFriendlyName(description), {}, {}};
        if (input) {
            entry.create = [name = device.name, description](IBaseFilter** out) {
                return CreateCaptureFilter(name, description, out);
            };
        } else {
            entry.create = [name = device.name, description](IBaseFilter** out) {
                return CreateRendererFilter(name, description, out);
            };
        }
        entries->push_back(std::move(entry));
    }
    TellNamesakes(devices, input, entries);
    return S_OK;
}

class SystemDeviceEnum : public ICreateDevEnum {
public:
    HRESULT QueryInterface(REFIID iid, void** out) override {
        return AnswerInterface(iid, out, {{IID_IUnknown, this}, {IID_ICreateDevEnum, this}});
    }

    // S_FALSE and no enumerator for a category that is empty or unknown, as the platform
    // does; a server that cannot be reached is a failure, not an empty category.
    HRESULT CreateClassEnumerator(REFCLSID category, IEnumMoniker** enumerator, DWORD /*flags*/) override {
        ClearErrorText();
        if (enumerator == nullptr) return E_POINTER;
        *enumerator = nullptr;
        auto entries = std::make_shared<Entries>();
        // The platform's edge: a server that cannot be reached says so on this thread.
        if (const Failure listed = ListCategory(category, entries.get()); listed.Failed()) return Report(listed);
        if (entries->empty()) return S_FALSE;
        return CreateMonikerEnum(std::move(entries), enumerator);
    }
};

}  // namespace

HRESULT CreateSystemDeviceEnum(IUnknown** object) {
    if (object == nullptr) return E_POINTER;
    *object = static_cast<ICreateDevEnum*>(MakeCom<SystemDeviceEnum>());
    return S_OK;
}

}  // namespace platform
