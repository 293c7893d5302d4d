// A filter graph of the platform's own on a private sound server, for the device
// filters' tests: each test gets a rig, a graph and its control and events.
#pragma once

#include <gtest/gtest.h>

#include "platform/api.h"
#include "platform/com/com_object.h"
#include "tests/rig/sound_rig.h"

namespace audio_test {

class RigGraphTest : public rig::SoundServerTest {
protected:
    void SetUp() override {
        rig::SoundServerTest::SetUp();
        if (HasFatalFailure()) return;
        CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
        ASSERT_EQ(
            CoCreateInstance(CLSID_FilterGraph, nullptr, CLSCTX_INPROC_SERVER, IID_IGraphBuilder, graph_.ReceiveVoid()),
            S_OK);
        ASSERT_EQ(graph_->QueryInterface(IID_IMediaControl, control_.ReceiveVoid()), S_OK);
        ASSERT_EQ(graph_->QueryInterface(IID_IMediaEvent, events_.ReceiveVoid()), S_OK);
    }
    void TearDown() override {
        if (control_) control_->Stop();
        control_.Reset();
        events_.Reset();
        graph_.Reset();
        rig::SoundServerTest::TearDown();
    }

    // Adds a filter that the caller made; the result keeps the caller's reference.
    platform::ComPtr<IBaseFilter> Add(IBaseFilter* filter, const char16_t* name) {
        EXPECT_EQ(graph_->AddFilter(filter, name), S_OK);
        return platform::ComPtr<IBaseFilter>::Adopt(filter);
    }
    HRESULT Connect(IBaseFilter* from, const char16_t* out, IBaseFilter* to, const char16_t* in) {
        platform::ComPtr<IPin> output, input;
        if (HRESULT hr = from->FindPin(out, output.Receive()); FAILED(hr)) return hr;
        if (HRESULT hr = to->FindPin(in, input.Receive()); FAILED(hr)) return hr;
        return output->Connect(input.Get(), nullptr);
    }

    platform::ComPtr<IGraphBuilder> graph_;
    platform::ComPtr<IMediaControl> control_;
    platform::ComPtr<IMediaEvent> events_;
};

}  // namespace audio_test
