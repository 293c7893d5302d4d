/*
 * Holds one process-wide set of switches behind a mutex: the setters and ResetHooks change the
 * lists, and the three queries search them. Each setter also raises an atomic flag that the
 * queries read first, so while nothing is set they answer without taking the lock.
 */
#include "platform/testing/hooks.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

namespace platform::testing {
namespace {

struct Hooks {
    std::mutex lock;
    std::vector<std::pair<CLSID, HRESULT>> classFailures;
    std::vector<IID> refusedInterfaces;
    std::vector<std::u16string> hiddenFilters;
    // Kept outside the lock so the common case, no hook set, costs one load.
    std::atomic<bool> anySet{false};
};

Hooks& TheHooks() {
    static Hooks hooks;
    return hooks;
}

}  // namespace

void SetClassFailure(REFCLSID clsid, HRESULT status) {
    Hooks& hooks = TheHooks();
    std::lock_guard guard(hooks.lock);
    // The old entry goes first, so a class has at most one entry and the latest status wins. S_OK
    // then adds nothing, which is how a class is put back.
    std::erase_if(hooks.classFailures, [&](const auto& entry) { return entry.first == clsid; });
    if (status != S_OK) hooks.classFailures.emplace_back(clsid, status);
    // The flag goes up even when the call only removed an entry: a query then takes the lock,
    // finds no match and gives its default. Only ResetHooks lowers it.
    hooks.anySet = true;
}

void RefuseInterface(REFIID iid, bool refused) {
    Hooks& hooks = TheHooks();
    std::lock_guard guard(hooks.lock);
    // Erasing before adding keeps one entry per interface, so one call with false undoes repeated
    // refusals.
    std::erase(hooks.refusedInterfaces, iid);
    if (refused) hooks.refusedInterfaces.push_back(iid);
    hooks.anySet = true;
}

void HideBuiltinFilter(const std::u16string& name) {
    Hooks& hooks = TheHooks();
    std::lock_guard guard(hooks.lock);
    hooks.hiddenFilters.push_back(name);
    hooks.anySet = true;
}

void ResetHooks() {
    Hooks& hooks = TheHooks();
    std::lock_guard guard(hooks.lock);
    hooks.classFailures.clear();
    hooks.refusedInterfaces.clear();
    hooks.hiddenFilters.clear();
    hooks.anySet = false;
}

HRESULT ClassFailure(REFCLSID clsid) {
    Hooks& hooks = TheHooks();
    if (!hooks.anySet) return S_OK;
    std::lock_guard guard(hooks.lock);
    for (const auto& [failing, status] : hooks.classFailures) {
        if (failing == clsid) return status;
    }
    return S_OK;
}

bool IsInterfaceRefused(REFIID iid) {
    Hooks& hooks = TheHooks();
    if (!hooks.anySet) return false;
    std::lock_guard guard(hooks.lock);
    for (const IID& refused : hooks.refusedInterfaces) {
        if (refused == iid) return true;
    }
    return false;
}

bool IsBuiltinFilterHidden(const std::u16string& name) {
    Hooks& hooks = TheHooks();
    if (!hooks.anySet) return false;
    std::lock_guard guard(hooks.lock);
    return std::find(hooks.hiddenFilters.begin(), hooks.hiddenFilters.end(), name) != hooks.hiddenFilters.end();
}

}  // namespace platform::testing
