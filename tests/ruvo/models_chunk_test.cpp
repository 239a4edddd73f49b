// The model-list answer is reduced and cut exactly as the plain re-measuring method would.
#include <gtest/gtest.h>

#include "contract/json.hpp"
#include "ruvo/frames.hpp"

namespace velmo::ruvo {
namespace {

using nlohmann::json;

// Builds a successful get_available_models response with `count` entries and fields that vary by
// index. For example, entry 3 has provider "p3", a name of three 'n', contextWindow 3000, null
// cost and reasoning false. A trailing non-object entry and the agent's own rpcChunkIndex 9 test
// what the split keeps and drops.
json models_answer(int count) {
    json models = json::array();
    for (int i = 0; i < count; ++i) {
        models.push_back({{"provider", "p" + std::to_string(i % 5)},
                          {"id", "model-" + std::to_string(i)},
                          {"name", std::string(static_cast<std::size_t>(i % 90), 'n')},
                          {"contextWindow", 1000 * i},
                          {"cost", i % 3 == 0 ? json(nullptr) : json({{"input", 0.5}})},
                          {"reasoning", i % 2 == 0},
                          {"thinking", json::array({"low", "high"})},
                          {"description", "dropped"}});
    }
    // A non-object entry must come through the reduction unchanged and keep its place at the end.
    models.push_back("not an object");
    return {{"type", "response"}, {"command", "get_available_models"},
            {"success", true},    {"id", "req-1"},
            {"rpcChunkIndex", 9}, {"data", {{"models", models}, {"current", "model-1"}}}};
}

// The method as written: measure the whole candidate frame for every entry.
std::vector<json> naive_split(const json& whole) {
    // The reference split. It reduces every entry, then measures the compact size of the whole
    // frame each time an entry is added.
    json data = whole["data"];
    json frame = whole;  // its data is replaced in every chunk; copying it once is enough
    frame.erase("data");
    // rest holds the data members other than models, such as "current", which every chunk repeats.
    json rest = data;
    rest.erase("models");
    std::vector<json> reduced;
    for (const json& m : data["models"]) {
        // Non-object entries are copied as they are, since there are no members to choose from.
        if (!m.is_object()) {
            reduced.push_back(m);
            continue;
        }
        json r = json::object();
        // Only the listed members are copied. A member missing from the entry stays missing rather
        // than becoming null.
        for (std::string_view k : MODEL_ENTRY_MEMBERS)
            if (m.contains(k)) r[k] = m[k];
        reduced.push_back(r);
    }
    // The whole candidate frame is measured for every entry; it is kept in place (the entry
    // pushed and, when it does not fit, popped) only so that the test runs fast enough.
    std::vector<json> chunks;
    json current = json::array();
    // Measurement uses a frame built without chunk index and count, so those members never count
    // toward MODELS_CHUNK_MAX_BYTES. models is a reference into that frame, so every push changes
    // what is measured.
    json candidate = build_models_chunk_frame(frame, rest, json::array(), std::nullopt);
    json& models = candidate["data"]["models"];
    for (const json& e : reduced) {
        models.push_back(e);
        auto size = contract::to_compact(candidate).size();
        // The `!current.empty()` test lets an entry that is too big on its own start a chunk
        // anyway, so no entry is ever lost and an oversized one ends up alone.
        if (size > MODELS_CHUNK_MAX_BYTES && !current.empty()) {
            chunks.push_back(current);
            // The full chunk is closed, and the candidate's models are reset to just this entry,
            // so the next measurement covers only the new chunk.
            current = json::array({e});
            models = current;
        } else {
            current.push_back(e);
        }
    }
    // Zero entries still give one chunk with an empty array, so the answer always has a frame.
    if (!current.empty() || chunks.empty()) chunks.push_back(current);
    std::vector<json> frames;
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        // A single chunk is built with nullopt, so it carries no chunk members at all. Otherwise
        // chunk i of n gets index i and count n.
        frames.push_back(build_models_chunk_frame(
            frame, rest, chunks[i],
            chunks.size() == 1 ? std::nullopt : std::optional(std::pair{i, chunks.size()})));
    }
    return frames;
}

// For each size, split_models_response must return the same frames, in the same order and with
// equal content, as the reference split.
TEST(ModelsChunks, MatchTheNaiveMethod) {
    for (int count : {0, 50, 200, 2000, 20000}) {
        json frame = models_answer(count);
        auto fast = split_models_response(frame);
        auto naive = naive_split(frame);
        ASSERT_EQ(fast.size(), naive.size()) << count;
        for (std::size_t i = 0; i < fast.size(); ++i) {
            ASSERT_EQ(fast[i], naive[i]) << count << " #" << i;
        }
        // 2000 entries exceed MODELS_CHUNK_MAX_BYTES, so from that size on the answer must be cut.
        if (count >= 2000) {
            EXPECT_GT(fast.size(), 1u);
        }
        if (fast.size() == 1) {
            EXPECT_FALSE(fast[0].contains("rpcChunkIndex"));  // the agent's own member goes too
        } else {
            for (std::size_t i = 0; i < fast.size(); ++i) {
                // Indices are zero-based and the count equals the number of frames. The id and
                // data.current are repeated in every chunk.
                EXPECT_EQ(fast[i]["rpcChunkIndex"], i);
                EXPECT_EQ(fast[i]["rpcChunkCount"], fast.size());
                EXPECT_EQ(fast[i]["data"]["current"], "model-1");
                EXPECT_EQ(fast[i]["id"], "req-1");
            }
        }
    }
}

// Joining the chunks' models gives back the 2000 reduced entries and the trailing string, in their
// original order. Entry 0 has lost its "description".
TEST(ModelsChunks, ReducesEntriesAndKeepsOrder) {
    auto frames = split_models_response(models_answer(2000));
    std::vector<json> joined;
    for (const auto& f : frames)
        for (const auto& m : f["data"]["models"]) joined.push_back(m);
    ASSERT_EQ(joined.size(), 2001u);
    EXPECT_EQ(joined[0], json({{"provider", "p0"},
                               {"id", "model-0"},
                               {"name", ""},
                               {"contextWindow", 0},
                               {"cost", nullptr},
                               {"reasoning", true},
                               {"thinking", {"low", "high"}}}));
    EXPECT_EQ(joined[1999]["id"], "model-1999");
    EXPECT_EQ(joined[2000], "not an object");
}

// The 40000-byte id cannot share a chunk, so "a", the big entry and "b" each get one, giving three
// frames.
TEST(ModelsChunks, AnOversizedEntryGetsAChunkOfItsOwn) {
    json frame = models_answer(0);
    frame["data"]["models"] =
        json::array({{{"id", "a"}}, {{"id", std::string(40000, 'x')}}, {{"id", "b"}}});
    auto frames = split_models_response(frame);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[1]["data"]["models"].size(), 1u);
}

// Nothing is split unless success is the boolean true and data.models is an array. That holds even
// with 3000 entries when success is false or the number 1. A non-object frame and a frame without
// data also come back as one unchanged frame.
TEST(ModelsChunks, OtherFramesPassUnchanged) {
    json failed = models_answer(3000);
    failed["success"] = false;
    json not_list = models_answer(0);
    not_list["data"]["models"] = "x";
    json truthy = models_answer(3000);
    truthy["success"] = 1;
    for (const json& frame : {failed, not_list, truthy, json(5), json({{"type", "response"}})}) {
        auto out = split_models_response(frame);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_EQ(out[0], frame);
    }
}

}  // namespace
}  // namespace velmo::ruvo
