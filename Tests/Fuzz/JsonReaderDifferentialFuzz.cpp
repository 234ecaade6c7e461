#include "Foundation/SimdJsonObjectReader.h"
#include "History/BrelArchive.h"
#include "History/ClipItem.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// The fast reader of history documents and the strict one must agree: where the fast parser
// takes a text, both readers give the same verdict, message and values; and decode always gives
// the strict reader's result. Inputs are tried as whole documents and spliced into a valid clip
// in place of one value, so that most of them reach the field rules.

namespace {

using namespace tambrel;

struct Slot
{
    const char* key;
    const char* value;
};

// The members of a valid clip; the last ones repeat a key or add an unknown one.
constexpr Slot kSlots[] = {
    {"id", R"("6BA7B810-9DAD-11D1-80B4-00C04FD430C8")"},
    {"createdAt", "100.25"},
    {"lastUsedAt", "200"},
    {"kind", R"("text")"},
    {"isFavorite", "false"},
    {"title", R"("T\u00e9")"},
    {"preview", R"("P")"},
    {"sourceAppName", "null"},
    {"contentHash", R"("ab")"},
    {"byteCount", "5"},
    {"representations", R"([{"itemIndex":0,"typeIdentifier":"public.utf8-plain-text","data":"aGVsbG8="}])"},
    {"thumbnailData", R"("AQID")"},
    {"imagePixelWidth", "1920"},
    {"credentialClassification", R"({"detectorVersion":1,"isCredential":true})"},
    {"recognizedCodePayloads", R"(["x"])"},
    {"textRecognitionFailed", "true"},
    {"textFormat", R"("json")"},
    {"byteCount", "6"},
    {"unknown", "[]"},
};
constexpr size_t kSlotCount = sizeof(kSlots) / sizeof(kSlots[0]);

template <class T>
void expectSame(const Expected<T, JsonError>& a, const Expected<T, JsonError>& b)
{
    if (a.ok() != b.ok()) {
        __builtin_trap();
    }
    if (a.ok() ? a->encode() != b->encode() || !(*a == *b) : a.error().message != b.error().message) {
        __builtin_trap();
    }
}

template <class T>
void check(const std::string& text, const char* context)
{
    const QByteArrayView bytes(text.data(), static_cast<qsizetype>(text.size()));
    const Expected<T, JsonError> strict = decodeJsonDocument<T>(bytes, [](const Json& j) { return T::fromJson(j); });
    expectSame(T::decode(bytes), strict);
    const SimdJsonDocument document(bytes);
    if (const auto root = document.root()) {
        Expected<T, JsonError> fast = JsonError{};
        try {
            fast = T::readFields(SimdJsonObjectReader(*root, context));
        } catch (const JsonDecodeFailure& failure) {
            fast = JsonError{failure.what()};
        }
        expectSame(fast, strict);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string input(reinterpret_cast<const char*>(data), size);
    check<BrelArchive>(input, "BrelArchive");
    check<ClipItem>(input, "ClipItem");
    if (size == 0) {
        return 0;
    }
    const size_t chosen = data[0] % (kSlotCount + 1);
    const std::string_view piece = std::string_view(input).substr(1);
    std::string clip = "{";
    for (size_t i = 0; i < kSlotCount; ++i) {
        clip += std::string(i == 0 ? "" : ",") + "\"" + kSlots[i].key + "\":";
        clip += i == chosen ? std::string(piece) : kSlots[i].value;
    }
    if (chosen == kSlotCount) {
        clip += ",";
        clip += piece; // whole members, unknown or repeated keys
    }
    clip += "}";
    check<ClipItem>(clip, "ClipItem");
    check<BrelArchive>(R"({"schemaVersion":2,"items":[)" + clip + "]}", "BrelArchive");
    return 0;
}
