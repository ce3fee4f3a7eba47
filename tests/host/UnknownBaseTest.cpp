/*
 * Checks the COM identity and reference counting that UnknownBase gives the host's filter, class
 * factory and liveness callback. Each object is expected to answer its own interface and IUnknown
 * with the same pointer and to start with one reference. Other interfaces must be refused and the
 * out pointer cleared. A second test races two threads on an object's last two Release calls and
 * expects exactly one destruction per round.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <thread>

#include "host/JPGRenderFilter.h"
#include "host/JPGRenderFilterFactory.h"
#include "host/JPGRenderFilterLiveness.h"
#include "host/UnknownBase.h"

namespace Brindle {
namespace {

// Bumped only by Counted's destructor; the race test resets it and expects exactly one increment
// for each of its rounds.
std::atomic<int> destructions{0};

class Counted final : public UnknownBase<IXpsRasterizerNotificationCallback> {
public:
    ~Counted() override { ++destructions; }
    HRESULT Continue() override { return S_OK; }
};

template <class Object, class Interface>
void ExpectIdentityAndCounts(Object* object, const IID& ownIid) {
    void* own = nullptr;
    void* unknown = nullptr;
    ASSERT_EQ(object->QueryInterface(ownIid, &own), S_OK);
    ASSERT_EQ(object->QueryInterface(IID_IUnknown, &unknown), S_OK);
    EXPECT_EQ(unknown, own);
    EXPECT_EQ(own, static_cast<Interface*>(object));
    // Creation reference plus the two queries.
    EXPECT_EQ(object->AddRef(), 4u);
    object->Release();

    // Starts non-null so that the E_NOINTERFACE check also proves the out pointer is set to null
    // on refusal.
    void* other = reinterpret_cast<void*>(1);
    EXPECT_EQ(object->QueryInterface(IID_IClassFactory == ownIid ? IID_IPrintPipelineFilter : IID_IClassFactory, &other),
              E_NOINTERFACE);
    EXPECT_EQ(other, nullptr);
    EXPECT_EQ(object->QueryInterface(ownIid, nullptr), E_POINTER);

    // After the AddRef/Release pair three references remain, the two from the queries and the
    // creation one, so the third Release must report zero.
    object->Release();
    object->Release();
    EXPECT_EQ(object->Release(), 0u);
}

TEST(UnknownBase, EachClassAnswersItsOwnInterfaceAndIUnknownWithOnePointer) {
    ExpectIdentityAndCounts<JPGRenderFilter, IPrintPipelineFilter>(new JPGRenderFilter, IID_IPrintPipelineFilter);
    ExpectIdentityAndCounts<JPGRenderFilterFactory, IClassFactory>(new JPGRenderFilterFactory, IID_IClassFactory);
    ExpectIdentityAndCounts<JPGRenderFilterLiveness, IXpsRasterizerNotificationCallback>(
        new JPGRenderFilterLiveness, IID_IXpsRasterizerNotificationCallback);
}

TEST(UnknownBase, TwoThreadsReleasingTheLastTwoReferencesDestroyOnce) {
    destructions = 0;
    constexpr int rounds = 2000;
    for (int round = 0; round < rounds; ++round) {
        auto* object = new Counted;
        // Two references, one for each thread, so only one of the two racing Release calls should
        // reach zero and delete.
        object->AddRef();
        std::barrier start(2);
        auto release = [&] {
            start.arrive_and_wait();
            object->Release();
        };
        std::thread first(release);
        std::thread second(release);
        first.join();
        second.join();
    }
    EXPECT_EQ(destructions.load(), rounds);
}

}  // namespace
}  // namespace Brindle
