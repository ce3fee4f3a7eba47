/*
 * Exercises the module's entry points, DllGetClassObject and DllCanUnloadNow, and the
 * CreateInstance and LockServer methods of the class factory they return. Most checks go through
 * ModuleObjects::Count. In these tests it rises by one for each live factory, each live filter and
 * each factory that holds a lock. DllCanUnloadNow answers S_FALSE while that count is above zero
 * and S_OK once it is back to zero. Refused requests are also checked through the module's and
 * factory's trace events, captured with TraceCapture and compared by message number.
 */
#include <gtest/gtest.h>

#include "host/FactoryEvents.h"
#include "host/Module.h"
#include "host/ModuleEvents.h"
#include "support/TraceCapture.h"
#include "platform/ComPtr.h"
#include "platform/Pipeline.h"

namespace Brindle {
namespace {

// EXPECT_EQ is used rather than ASSERT_EQ because gtest's ASSERT macros can only be used in
// functions returning void.
ComPtr<IClassFactory> GetFactory() {
    ComPtr<IClassFactory> factory;
    EXPECT_EQ(DllGetClassObject(CLSID_JPGRenderFilter, IID_IClassFactory, factory.AsOut()), S_OK);
    return factory;
}

TEST(ModuleEntry, ClassObjectIsANewFactoryCountedWhileItLives) {
    // A starting count of zero is a precondition: any object left alive by an earlier test would
    // offset every count below.
    ASSERT_EQ(ModuleObjects::Count(), 0);
    {
        ComPtr<IClassFactory> first = GetFactory();
        ComPtr<IClassFactory> second = GetFactory();
        // Each call makes a new factory rather than handing out a shared one, so two calls leave
        // two objects counted.
        EXPECT_NE(first.Get(), second.Get());
        EXPECT_EQ(ModuleObjects::Count(), 2);
        EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
        // The caller holds the only reference.
        EXPECT_EQ(first->AddRef(), 2u);
        // AddRef returning 2 proves the ComPtr held one reference and the module none; this
        // Release undoes the probe so the ComPtr's release at the block's end is the last.
        first->Release();
    }
    // Leaving the block released both factories, so the count falls from 2 to 0 and unloading is
    // allowed again.
    EXPECT_EQ(ModuleObjects::Count(), 0);
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

TEST(ModuleEntry, RefusedRequestsLeaveNothingAliveAndANullResult) {
    // An arbitrary class id that the module does not serve.
    const CLSID otherClass{0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
    struct Case {
        const char* what;
        const CLSID& clsid;
        const IID& iid;
        HRESULT expected;
        std::vector<int> events;
    } cases[] = {
        {"filter interface from the class object", CLSID_JPGRenderFilter, IID_IPrintPipelineFilter, E_NOINTERFACE,
         {12, 15, 17, 18}},
        {"another class", otherClass, IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE, {12, 14}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Testing::TraceCapture capture;
        // Seeded with a non-null value so the check below proves that a refusal cleared the out
        // pointer, not merely left it alone.
        void* result = reinterpret_cast<void*>(0x1);
        EXPECT_EQ(DllGetClassObject(c.clsid, c.iid, &result), c.expected);
        EXPECT_EQ(result, nullptr);
        EXPECT_EQ(ModuleObjects::Count(), 0);
        // The whole sequence of module event numbers is compared, so a missing or extra event in
        // either refusal fails the case.
        EXPECT_EQ(Testing::TraceCapture::Numbers(capture.Stop(), ModuleEvents::messageGuid), c.events);
    }
    Testing::TraceCapture capture;
    // A null out pointer is refused with E_POINTER and traces its own short sequence.
    EXPECT_EQ(DllGetClassObject(CLSID_JPGRenderFilter, IID_IClassFactory, nullptr), E_POINTER);
    EXPECT_EQ(Testing::TraceCapture::Numbers(capture.Stop(), ModuleEvents::messageGuid), (std::vector<int>{12, 13}));
}

TEST(ClassFactory, CreatesOneFilterPerCallHeldOnlyByTheCaller) {
    ComPtr<IClassFactory> factory = GetFactory();
    ComPtr<IPrintPipelineFilter> filter;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPrintPipelineFilter, filter.AsOut()), S_OK);
    // Two objects are alive: the factory and the one filter it made.
    EXPECT_EQ(ModuleObjects::Count(), 2);
    // AddRef returning 2 shows the factory kept no reference to the filter it created.
    EXPECT_EQ(filter->AddRef(), 2u);
    filter->Release();
    // Dropping the caller's reference destroys the filter, which leaves only the factory counted.
    filter.Reset();
    EXPECT_EQ(ModuleObjects::Count(), 1);
}

TEST(ClassFactory, RefusesAggregationNullOutAndForeignInterfaces) {
    ComPtr<IClassFactory> factory = GetFactory();
    ComPtr<IPrintPipelineFilter> outer;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_IPrintPipelineFilter, outer.AsOut()), S_OK);

    Testing::TraceCapture capture;
    // Unlike the E_NOINTERFACE case below, the aggregation refusal leaves the out pointer
    // untouched, so the sentinel survives.
    void* untouched = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(factory->CreateInstance(outer.Get(), IID_IPrintPipelineFilter, &untouched), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(untouched, reinterpret_cast<void*>(0x1));

    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IPrintPipelineFilter, nullptr), E_POINTER);

    void* result = reinterpret_cast<void*>(0x1);
    EXPECT_EQ(factory->CreateInstance(nullptr, IID_IClassFactory, &result), E_NOINTERFACE);
    EXPECT_EQ(result, nullptr);
    EXPECT_EQ(ModuleObjects::Count(), 2);  // the factory and the first filter only
    const auto records = capture.Stop();
    // The factory's events for the three refused calls, in the order they were emitted.
    EXPECT_EQ(Testing::TraceCapture::Numbers(records, FactoryEvents::messageGuid),
              (std::vector<int>{10, 11, 12, 13, 14, 15, 16, 17}));
    // The record numbered 14 carries one four-byte argument, and its raw bytes are compared.
    const auto* query = Testing::TraceCapture::Find(records, FactoryEvents::messageGuid, 14);
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(query->arguments, (std::vector<std::vector<std::uint8_t>>{{0x02, 0x40, 0x00, 0x80}}));
}

TEST(ClassFactory, LocksHoldTheModuleOncePerFactory) {
    ComPtr<IClassFactory> first = GetFactory();
    ComPtr<IClassFactory> second = GetFactory();
    // Locking the same factory twice counts it once: two factories plus two locked factories give
    // 4. The first unlock of the first factory leaves the count at 4 because one lock remains, and
    // the second unlock brings it to 3.
    EXPECT_EQ(first->LockServer(TRUE), S_OK);
    EXPECT_EQ(first->LockServer(TRUE), S_OK);
    EXPECT_EQ(second->LockServer(TRUE), S_OK);
    EXPECT_EQ(ModuleObjects::Count(), 4);  // two factories, two locked factories
    EXPECT_EQ(first->LockServer(FALSE), S_OK);
    EXPECT_EQ(ModuleObjects::Count(), 4);
    EXPECT_EQ(first->LockServer(FALSE), S_OK);
    EXPECT_EQ(ModuleObjects::Count(), 3);
    first.Reset();
    // The second factory and its lock remain, so the count is 2 and unloading is still refused.
    EXPECT_EQ(ModuleObjects::Count(), 2);
    EXPECT_EQ(DllCanUnloadNow(), S_FALSE);
    // Unlocking and then releasing the second factory brings the count to zero.
    second->LockServer(FALSE);
    second.Reset();
    EXPECT_EQ(DllCanUnloadNow(), S_OK);
}

}  // namespace
}  // namespace Brindle
