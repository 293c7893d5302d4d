// Small helpers shared by the graph tests: a graph made the way the programs make it,
// reference counts, and a relay filter that reacts to its connections as the tee does.
#pragma once

#include <gtest/gtest.h>

#include "platform/com/com_object.h"
#include "platform/graph/filter_graph.h"
#include "tests/support/synthetic_filters.h"

namespace graphtest {

using platform::ComPtr;
using platform::MakeCom;
using support::CountingSink;
using support::CountingSinkSettings;
using support::StateLog;
using support::SyntheticSource;
using support::SyntheticSourceSettings;

inline ULONG References(IUnknown* object) {
    object->AddRef();
    return object->Release();
}

inline ComPtr<IGraphBuilder> MakeGraph() {
    ComPtr<IUnknown> object;
    EXPECT_EQ(platform::CreateFilterGraph(object.Receive()), S_OK);
    ComPtr<IGraphBuilder> graph;
    EXPECT_EQ(object->QueryInterface(IID_IGraphBuilder, graph.ReceiveVoid()), S_OK);
    return graph;
}

template <class Interface>
ComPtr<Interface> Query(IUnknown* object, REFIID iid) {
    ComPtr<Interface> answer;
    EXPECT_EQ(object->QueryInterface(iid, answer.ReceiveVoid()), S_OK);
    return answer;
}

inline ComPtr<SyntheticSource> MakeSource(SyntheticSourceSettings settings = {}) {
    return ComPtr<SyntheticSource>::Adopt(MakeCom<SyntheticSource>(settings));
}

inline ComPtr<CountingSink> MakeSink(CountingSinkSettings settings = {}) {
    return ComPtr<CountingSink>::Adopt(MakeCom<CountingSink>(std::move(settings)));
}

// Input "Input", outputs "Output1", "Output2", ...: an output connects only once the
// input is, and connecting the last output adds the next one.
class Relay : public platform::FilterBase {
public:
    Relay() : input_(AddInputPin(u"Input")) { AddOutputPin(u"Output1"); }

protected:
    HRESULT CheckMediaType(const platform::PinBase& pin, const AM_MEDIA_TYPE& type) override {
        if (pin.Direction() == PINDIR_INPUT) return platform::IsPcm(type) ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
        return FilterBase::CheckMediaType(pin, type);
    }
    std::vector<AM_MEDIA_TYPE> OfferedTypes(const platform::OutputPin&) override {
        if (!input_.IsConnected()) return {};
        return {input_.MediaType()};
    }
    HRESULT CheckConnect(const platform::PinBase& pin, IPin*) override {
        return pin.Direction() == PINDIR_OUTPUT && !input_.IsConnected() ? VFW_E_NOT_CONNECTED : S_OK;
    }
    void OnConnected(platform::PinBase& pin) override {
        if (pin.Direction() == PINDIR_OUTPUT && pin.Id() == u"Output" + std::u16string(1, char16_t(u'0' + outputs_))) {
            ++outputs_;
            AddOutputPin(u"Output" + std::u16string(1, char16_t(u'0' + outputs_)));
        }
    }

private:
    platform::InputPin& input_;
    int outputs_ = 1;
};

inline ComPtr<IPin> PinOf(IBaseFilter* filter, const char16_t* id) {
    ComPtr<IPin> pin;
    EXPECT_EQ(filter->FindPin(id, pin.Receive()), S_OK) << "no pin";
    return pin;
}

}  // namespace graphtest
