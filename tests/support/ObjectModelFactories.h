#pragma once
// A test that uses the runtime's object-model and OPC factories, made as the
// filter makes them, in a multithreaded apartment of its own.

#include <gtest/gtest.h>

#include "platform/Com.h"
#include "platform/ComPtr.h"
#include "platform/XpsDocumentApi.h"

namespace Brindle::Testing {

class ObjectModelFactories : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
        ASSERT_EQ(CoCreateInstance(CLSID_XpsOMObjectFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IXpsOMObjectFactory,
                                   factory.AsOut()),
                  S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_OpcFactory, nullptr, CLSCTX_INPROC_SERVER, IID_IOpcFactory,
                                   opcFactory.AsOut()),
                  S_OK);
    }
    void TearDown() override {
        factory.Reset();
        opcFactory.Reset();
        CoUninitialize();
    }

    ComPtr<IXpsOMObjectFactory> factory;
    ComPtr<IOpcFactory> opcFactory;
};

}  // namespace Brindle::Testing
