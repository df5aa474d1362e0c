// The record of owned objects: release order, single release, configuration kept per object.
#include <gtest/gtest.h>
#include <string>
#include <utility>
#include <vector>

#include "qz/vm/owned_objects.h"

namespace {

using QZ::OwnedKind;

// Where ~Noted writes. A test must point it at its own live vector before any Noted dies; after
// that test the pointer is stale, so the next one has to set it again.
std::vector<std::string>* order = nullptr;

// Reports its own destruction, so a double release shows as a repeated label and a missed one as
// an absent label.
struct Noted {
    std::string label;
    explicit Noted(std::string l) : label(std::move(l)) {}
    ~Noted() { order->push_back(label); }
};

TEST(OwnedObjects, ReleasesKindByKindInRecordingOrder) {
    std::vector<std::string> released;
    order = &released;
    {
        QZ::OwnedObjects objects;
        objects.adopt(new Noted("model"), OwnedKind::MODEL, QZ::codes::idxUINT8, QZ::codes::valUINT8);
        objects.adopt(new Noted("graph1"), OwnedKind::GRAPH, QZ::codes::idxUINT8, QZ::codes::valUINT8);
        objects.adopt(new Noted("string"), OwnedKind::STRING, QZ::codes::idxUINT64, QZ::codes::valFLT64);
        objects.adopt(new Noted("data"), OwnedKind::DATA, QZ::codes::idxUINT8, QZ::codes::valUINT8);
        objects.adopt(new Noted("graph2"), OwnedKind::GRAPH, QZ::codes::idxUINT32, QZ::codes::valFLT32);
        objects.adopt(new Noted("list"), OwnedKind::LIST, QZ::codes::idxUINT8, QZ::codes::valUINT8);
        EXPECT_EQ(objects.size(), 6u);
    } // the destructor releases what is left
    // Adoption began with the model, yet it goes last: the kind decides first. graph1 precedes
    // graph2 because within a kind the order of adoption holds, even though their index and value
    // types differ.
    EXPECT_EQ(released, (std::vector<std::string>{"string", "list", "data", "graph1", "graph2", "model"}));
}

TEST(OwnedObjects, EachObjectIsReleasedOnce) {
    std::vector<std::string> released;
    order = &released;
    // Declared after released, so it is destroyed first and a late release would still find the
    // vector alive.
    QZ::OwnedObjects objects;
    auto* a = new Noted("a");
    objects.adopt(a, OwnedKind::GRAPH, QZ::codes::idxUINT16, QZ::codes::valFLT32);
    // The second adoption of the same pointer changes nothing: kind and types stay those of the
    // first call, as the checks below show, and the object is deleted only once.
    objects.adopt(a, OwnedKind::MODEL, QZ::codes::idxUINT8, QZ::codes::valUINT8); // already recorded
    ASSERT_NE(objects.find(a), nullptr);
    EXPECT_EQ(objects.find(a)->kind, OwnedKind::GRAPH);
    EXPECT_EQ(objects.find(a)->itype, QZ::codes::idxUINT16);
    EXPECT_EQ(objects.find(a)->vtype, QZ::codes::valFLT32);
    EXPECT_TRUE(objects.release(a));
    EXPECT_FALSE(objects.release(a));
    EXPECT_EQ(objects.find(a), nullptr);
    objects.release_all();
    EXPECT_EQ(released, std::vector<std::string>{"a"});

    // A stack address that was never recorded: release must answer false and leave it alone, since
    // deleting it would be undefined behaviour.
    int foreign = 0;
    EXPECT_FALSE(objects.release(&foreign));
    // A null object is not recorded, so the size stays 0.
    objects.add(nullptr, OwnedKind::OTHER, QZ::codes::idxUINT8, QZ::codes::valUINT8, nullptr);
    EXPECT_EQ(objects.size(), 0u);
}

TEST(OwnedObjects, ForgetHandsOwnershipBack) {
    std::vector<std::string> released;
    order = &released;
    auto* kept = new Noted("kept");
    {
        QZ::OwnedObjects objects;
        objects.adopt(kept, OwnedKind::OTHER, QZ::codes::idxUINT8, QZ::codes::valUINT8);
        EXPECT_TRUE(objects.forget(kept));
        EXPECT_FALSE(objects.forget(kept));
    }
    // Checked before the delete below, which itself adds "kept" to the vector. That delete is
    // needed because after forget the test owns the object again.
    EXPECT_TRUE(released.empty());
    delete kept;
}

TEST(OwnedObjects, ArraysAreReleasedWithArrayDelete) {
    QZ::OwnedObjects objects;
    objects.adopt_array(new double[8], OwnedKind::MARGINALS, QZ::codes::idxUINT64, QZ::codes::valFLT64);
    // Unlike double, std::string has a destructor that must run for each of the three elements.
    // Noted would not do here, as this test never sets order.
    objects.adopt_array(new std::string[3], OwnedKind::OTHER, QZ::codes::idxUINT64, QZ::codes::valFLT64);
    EXPECT_EQ(objects.size(), 2u);
    objects.release_all(); // the sanitizer build checks the matching delete
    EXPECT_EQ(objects.size(), 0u);
}

} // namespace
