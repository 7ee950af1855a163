// The Matroska head reader, the cluster walker and the cue text rules, over
// files crafted byte by byte.
#include "ebml_writer.hpp"
#include "vod_proxy/matroska.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

using namespace tolva::vod_proxy;
using namespace ebml;

namespace tolva::vod_proxy {
// GoogleTest finds this by argument-dependent lookup, so it must sit in the namespace of
// SubtitleCue. Without it a failed comparison would not show the cue in this readable form.
void PrintTo(const SubtitleCue& c, std::ostream* os) {
    *os << "{track " << c.track_number << ", " << c.start_ms << "-" << c.end_ms << ", \"" << c.text << "\"}";
}
}  // namespace tolva::vod_proxy
namespace id = tolva::vod_proxy::mkv_id;

namespace {

Buf ebml_header() { return el(id::kEbml, cat({str_el(0x4282, "matroska")})); }

Buf track_entry(std::initializer_list<Buf> children) { return el(id::kTrackEntry, cat(children)); }

// The Segment has an unknown size, so tests can cut or extend its contents without having to
// correct a length.
Buf segment(std::initializer_list<Buf> children) { return cat({ebml_header(), el_unknown(id::kSegment, cat(children))}); }

std::optional<MatroskaHead> head_of(const Buf& b) { return parse_matroska_head(Bytes(b)); }

Buf text_track(std::uint64_t n, std::string_view codec) {
    return track_entry({uint_el(id::kTrackNumber, n), uint_el(id::kTrackType, 17), str_el(id::kCodecId, codec)});
}

}  // namespace

// An ID is compared with its marker bits in place, while a size is the number left after the
// marker is removed: 0x81 is the ID 0x81 but the size 1.
TEST(EbmlFields, IdsKeepTheMarkerSizesDropIt) {
    EbmlField f{};
    const Buf cluster{0x1F, 0x43, 0xB6, 0x75};
    ASSERT_EQ(read_element_id(cluster, f), FieldStatus::ok);
    EXPECT_EQ(f.value, 0x1F43B675u);
    EXPECT_EQ(f.length, 4u);
    const Buf one{0xAE};
    ASSERT_EQ(read_element_id(one, f), FieldStatus::ok);
    EXPECT_EQ(f.value, 0xAEu);
    struct SizeCase {
        Buf bytes;
        FieldStatus status;
        std::uint64_t value;
        bool known;
    };
    // A size with all its value bits set is unknown, whatever its length: 7F FF gives 0x3FFF and
    // known = false, while 7F FE is an ordinary 0x3FFE. A first byte of 0 is unreadable at once,
    // whereas a lone 0x40 announces two bytes and is incomplete, so more input could still settle
    // it.
    const SizeCase sizes[] = {
        {{0x81}, FieldStatus::ok, 1, true},
        {{0xFF}, FieldStatus::ok, 0x7F, false},
        {{0x7F, 0xFF}, FieldStatus::ok, 0x3FFF, false},
        {{0x7F, 0xFE}, FieldStatus::ok, 0x3FFE, true},
        {{0x40, 0x02}, FieldStatus::ok, 2, true},
        {{0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, FieldStatus::ok, (1ull << 56) - 1, false},
        {{0x01, 0, 0, 0, 0, 0, 0, 5}, FieldStatus::ok, 5, true},
        {{0x00, 0x81}, FieldStatus::unreadable, 0, false},
        {{0x40}, FieldStatus::incomplete, 0, false},
        {{}, FieldStatus::incomplete, 0, false},
    };
    for (const auto& c : sizes) {
        EbmlField s{};
        ASSERT_EQ(read_element_size(c.bytes, s), c.status);
        // The value and length are defined for the table on success alone, so the failing rows
        // stop at the status.
        if (c.status != FieldStatus::ok) continue;
        EXPECT_EQ(s.value, c.value);
        EXPECT_EQ(s.known, c.known);
        EXPECT_EQ(s.length, c.bytes.size());
    }
}

// No bytes read as 0. With nine bytes the first, 0xAA, is shifted out at the top and the rest
// gives 7, so an overlong integer is no error.
TEST(EbmlValues, UnsignedKeepsTheLastEightBytes) {
    EXPECT_EQ(read_unsigned(Buf{}), 0u);
    EXPECT_EQ(read_unsigned(Buf{0x01, 0x02}), 0x0102u);
    EXPECT_EQ(read_unsigned(Buf{0xAA, 0, 0, 0, 0, 0, 0, 0, 0x07}), 7u);
}

TEST(TrackText, SanitizeRules) {
    EXPECT_EQ(read_track_string(str("eng\0\0")), "eng");
    // The literal is split after \x7f because a hex escape takes every hex digit that follows, and
    // the "d" would become part of it.
    EXPECT_EQ(read_track_string(str("a\tb\nc\x7f" "d")), "abcd");
    EXPECT_EQ(read_track_string(str("\xc2\x85x")), "x");  // U+0085 is a control character
    EXPECT_EQ(read_track_string(Buf{'a', 0xFF, 'b'}), "a\xEF\xBF\xBD" "b");
    // A sequence cut short turns into one replacement character, and reading goes on at the byte
    // that broke it, so the "x" survives.
    EXPECT_EQ(read_track_string(Buf{0xE2, 0x82, 'x'}), "\xEF\xBF\xBDx");
    std::string long_name;
    // 600 bytes go in and 400 come out, which is 200 whole characters. The cut must not fall
    // inside a two-byte character.
    for (int i = 0; i < 300; ++i) long_name += "\xC3\xA9";  // two bytes each, one character
    const auto cut = read_track_string(str(long_name));
    EXPECT_EQ(cut.size(), 400u);
    EXPECT_EQ(cut, long_name.substr(0, 400));
}

TEST(MatroskaHead, ReadsTracksAndScale) {
    // Covers the fallback rules for track fields in one file. A missing FlagDefault means true,
    // but one that is present with an empty payload reads as 0 and so false. LanguageBcp47 takes
    // precedence over Language, and an empty name or language stays an empty string, distinct from
    // nullopt.
    const auto file = segment({
        el(id::kInfo, cat({uint_el(id::kTimecodeScale, 100000)})),
        el(id::kVoid, Buf(10, 0)),
        el(id::kTracks,
           cat({
               track_entry({uint_el(id::kTrackNumber, 1), uint_el(id::kTrackType, 1), str_el(id::kCodecId, "V_MPEG4/ISO/AVC")}),
               track_entry({uint_el(id::kTrackNumber, 2), uint_el(id::kTrackType, 2), str_el(id::kCodecId, "A_AAC"),
                            str_el(id::kLanguage, "ger"), str_el(id::kLanguageBcp47, "de"), uint_el(id::kFlagDefault, 0)}),
               track_entry({uint_el(id::kTrackNumber, 3), uint_el(id::kTrackType, 17), str_el(id::kCodecId, "S_TEXT/UTF8"),
                            str_el(id::kName, "Line\nbreak"), el(id::kFlagDefault, {})}),
               track_entry({uint_el(id::kTrackNumber, 4), str_el(id::kCodecId, "S_TEXT/ASS")}),  // no TrackType
               track_entry({uint_el(id::kTrackType, 17), str_el(id::kCodecId, "S_TEXT/ASS")}),   // no TrackNumber
               track_entry({uint_el(id::kTrackNumber, 5), el(id::kTrackType, {}), str_el(id::kLanguageBcp47, ""),
                            str_el(id::kName, "")}),
           })),
        el(id::kCluster, cat({uint_el(id::kTimecode, 0)})),
    });
    const auto head = head_of(file);
    ASSERT_TRUE(head);
    EXPECT_EQ(head->timecode_scale, 100000u);
    // Six entries go in. The one without a TrackType and the one without a TrackNumber are
    // dropped, while the last one stays, because its TrackType is present though empty and reads
    // as 0.
    ASSERT_EQ(head->tracks.size(), 4u);
    EXPECT_EQ(head->tracks[0], (MatroskaTrack{1, 1, "V_MPEG4/ISO/AVC", std::nullopt, std::nullopt, true}));
    EXPECT_EQ(head->tracks[1], (MatroskaTrack{2, 2, "A_AAC", "de", std::nullopt, false}));
    EXPECT_EQ(head->tracks[2], (MatroskaTrack{3, 17, "S_TEXT/UTF8", std::nullopt, "Linebreak", false}));
    EXPECT_EQ(head->tracks[3], (MatroskaTrack{5, 0, "", "", "", true}));
}

TEST(MatroskaHead, Refusals) {
    // This list is readable by itself, as the other tests show with the same builder, so the
    // refusals below come from what stands before it.
    const Buf tracks = el(id::kTracks, cat({text_track(3, "S_TEXT/UTF8")}));
    const Buf mp4{0, 0, 0, 0x18, 'f', 't', 'y', 'p', 'i', 's', 'o', 'm', 0, 0, 2, 0};
    EXPECT_FALSE(head_of(mp4));
    // Empty input must be refused like any other input that is not Matroska, without reading a
    // first byte.
    EXPECT_FALSE(head_of(Buf{}));
    EXPECT_FALSE(head_of(ebml_header()));  // nothing after the EBML element
    // Tracks after the first Cluster are not read.
    EXPECT_FALSE(head_of(segment({el(id::kCluster, cat({uint_el(id::kTimecode, 0)})), tracks})));
    // A Void between the EBML header and the Segment makes the head unreadable.
    EXPECT_FALSE(head_of(cat({ebml_header(), el(id::kVoid, Buf(4, 0)), el_unknown(id::kSegment, tracks)})));
    // No Tracks at all.
    EXPECT_FALSE(head_of(segment({el(id::kInfo, cat({uint_el(id::kTimecodeScale, 1000)}))})));
    // An unknown-size element other than Info and Tracks stops the scan.
    EXPECT_FALSE(head_of(segment({el_unknown(0x1254C367, {}), tracks})));
}

TEST(MatroskaHead, EdgeCases) {
    // An empty Tracks counts as found; Info without TimecodeScale keeps 1 ms; a stored 0 stays 0.
    auto h = head_of(segment({el(id::kInfo, {}), el(id::kTracks, {})}));
    ASSERT_TRUE(h);
    EXPECT_TRUE(h->tracks.empty());
    // The default of 1,000,000 ns per tick makes one Timecode unit a millisecond.
    EXPECT_EQ(h->timecode_scale, 1'000'000u);
    h = head_of(segment({el(id::kInfo, cat({uint_el(id::kTimecodeScale, 0)})), el(id::kTracks, {})}));
    ASSERT_TRUE(h);
    // The reader reports a stored 0 as it is; the walker deals with it, by counting a plan scale
    // of 0 as 1 ms.
    EXPECT_EQ(h->timecode_scale, 0u);
    // Two Tracks elements: the second list wins.
    h = head_of(segment({el(id::kTracks, cat({text_track(3, "S_TEXT/UTF8")})),
                         el(id::kTracks, cat({text_track(7, "S_TEXT/ASS")}))}));
    ASSERT_TRUE(h);
    // The lists are not merged: track 3 from the first one is gone.
    ASSERT_EQ(h->tracks.size(), 1u);
    EXPECT_EQ(h->tracks[0].number, 7u);
    // A buffer cut inside a TrackEntry keeps the entries whose number and type were read.
    auto file = segment({el(id::kTracks, cat({text_track(3, "S_TEXT/UTF8"), text_track(4, "S_TEXT/ASS")}))});
    file.resize(file.size() - 4);  // cut inside the second entry's CodecID
    h = head_of(file);
    ASSERT_TRUE(h);
    ASSERT_EQ(h->tracks.size(), 2u);
    EXPECT_EQ(h->tracks[1].number, 4u);
    // The CodecID still declares ten bytes but six remain, so the value is what could be read of
    // "S_TEXT/ASS". Callers can therefore see a shortened codec name when the head buffer ends
    // early.
    EXPECT_EQ(h->tracks[1].codec_id, "S_TEXT");
    // A known-size Segment whose size is wrong does not matter: the scan runs to the buffer's end.
    h = head_of(cat({ebml_header(), id_bytes(id::kSegment), size_bytes(1), el(id::kTracks, cat({text_track(9, "S_TEXT/UTF8")}))}));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->tracks.at(0).number, 9u);
    // An unknown-size Tracks runs to the end of the buffer.
    h = head_of(segment({el_unknown(id::kTracks, cat({text_track(2, "S_TEXT/UTF8")}))}));
    ASSERT_TRUE(h);
    EXPECT_EQ(h->tracks.size(), 1u);
}

// With ass set, the text starts after the eighth comma, so later commas belong to the dialogue and
// a payload with fewer gives no cue. Override blocks in braces do not nest: "a}b{c{d}e" loses the
// stray brace and everything from the first "{" to the next "}", leaving "abe". Without ass,
// markup is kept, line ends become \n and trailing blanks go, but leading ones stay. Text that
// ends up blank gives nullopt, not an empty cue.
TEST(SsaDialogueToText, Table) {
    struct Case {
        std::string payload;
        bool ass;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"12,0,Default,,0,0,0,,{\\i1}Hello\\Nworld{\\i0}", true, "Hello\nworld"},
        {"1,0,Default,,0,0,0,,Well, then, go", true, "Well, then, go"},
        {"1,0,Default,,0,0,0", true, std::nullopt},
        {"1,0,Default,,0,0,0,,a\\nb", true, "a b"},
        {"1,0,Default,,0,0,0,,a\\hb", true, "a\xC2\xA0" "b"},
        {"1,0,Default,,0,0,0,,\\h x \\h", true, "x"},
        {"1,0,Default,,0,0,0,,{\\pos(1,2)}{\\b1}", true, std::nullopt},
        {"1,0,Default,,0,0,0,,a}b{c{d}e", true, "abe"},
        {"1,0,Default,,0,0,0,,keep{never closed", true, "keep"},
        {"1,0,Default,,0,0,0,,  ", true, std::nullopt},
        {"1,0,Default,,0,0,0,,a\rb", true, "a\rb"},
        {"Line 1\r\nLine 2\r", false, "Line 1\nLine 2"},
        {"  lead\rx  \n", false, "  lead\nx"},
        {"<i>italic</i>", false, "<i>italic</i>"},
        {" \r\n ", false, std::nullopt},
        {"", false, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ssa_dialogue_to_text(str(c.payload), c.ass), c.text) << c.payload;
    // A lead byte at the very end of the payload is also replaced, so a cue is valid UTF-8 even
    // when its frame was cut.
    EXPECT_EQ(ssa_dialogue_to_text(Buf{'a', 0xC3}, false), "a\xEF\xBF\xBD");
}

// ---------------------------------------------------------------------------
// Cluster walker

namespace {

// Maps each wanted track number to whether its frames follow the SSA/ASS rules (true) or the plain
// text rules (false). Tracks not in the map give no cues. The frame decodings start out empty, and
// a test that needs them fills them in afterwards.
SubtitlePlan plan(std::map<std::uint64_t, bool> tracks, std::uint64_t scale = 1'000'000) { return {std::move(tracks), scale}; }

// The default flags mark a keyframe and leave the lacing bits clear. Tests that want a laced block
// pass 0x82 instead, which the walker has to drop.
Buf simple_block(std::uint64_t track, std::int16_t offset, std::string_view frame, std::uint8_t flags = 0x80) {
    return el(id::kSimpleBlock, block_payload(track, offset, flags, frame));
}

// Passing nullopt leaves the BlockDuration element out, which differs from writing 0: the first
// gives the default three seconds, the second a cue that ends where it starts.
Buf block_group(std::uint64_t track, std::int16_t offset, std::string_view frame, std::optional<std::uint64_t> duration,
                std::uint8_t flags = 0) {
    Buf children = el(id::kBlock, block_payload(track, offset, flags, frame));
    if (duration) children = cat({children, uint_el(id::kBlockDuration, *duration)});
    return el(id::kBlockGroup, children);
}

// The Timecode is written ahead of the blocks because their offsets are relative to it, and a
// streaming reader needs it before it can time a cue.
Buf cluster(std::uint64_t timecode, std::initializer_list<Buf> children) {
    return el(id::kCluster, cat({cat({uint_el(id::kTimecode, timecode)}), cat(children)}));
}
// Writes no length, so the walker has to recognise the end of the Cluster by what follows its
// children.
Buf cluster_unknown(std::uint64_t timecode, std::initializer_list<Buf> children) {
    return el_unknown(id::kCluster, cat({cat({uint_el(id::kTimecode, timecode)}), cat(children)}));
}

std::vector<SubtitleCue> walk(const SubtitlePlan& p, const Buf& bytes, std::size_t chunk = 0) {
    ClusterWalker w(p);
    std::vector<SubtitleCue> out;
    // A chunk of 0 means the whole buffer in one feed. The step must not be 0, or the loop below
    // would not advance.
    if (chunk == 0) chunk = bytes.size() ? bytes.size() : 1;
    for (std::size_t i = 0; i < bytes.size(); i += chunk)
        w.feed(Bytes(bytes).subspan(i, std::min(chunk, bytes.size() - i)), out);
    return out;
}

// As a sender that never reads what the walker would discard: before each
// chunk, the bytes it may skip are skipped instead of fed.
std::vector<SubtitleCue> walk_skipping(const SubtitlePlan& p, const Buf& bytes, std::size_t chunk) {
    ClusterWalker w(p);
    std::vector<SubtitleCue> out;
    for (std::size_t i = 0; i < bytes.size();) {
        // The skippable count can reach beyond this buffer, for example when a block declares more
        // than is there. It is limited to what is left in 64 bits, before the cast to size_t could
        // shorten it.
        if (const auto s = w.skippable(); s > 0) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(s, bytes.size() - i));
            w.skip(n);
            i += n;
            // Asks again after each skip, so that nothing is fed while the walker could still do
            // without it.
            continue;
        }
        const auto n = std::min(chunk, bytes.size() - i);
        w.feed(Bytes(bytes).subspan(i, n), out);
        i += n;
    }
    return out;
}

// Every chunking gives the same cues, also when skippable bytes are never fed.
std::vector<SubtitleCue> walk_all_chunkings(const SubtitlePlan& p, const Buf& bytes) {
    // The single-feed result is the reference. Chunks of a few bytes split IDs, sizes and block
    // heads at many different places, which shows that the walker keeps its place between feeds.
    const auto whole = walk(p, bytes);
    for (std::size_t c : {1u, 2u, 3u, 7u, 13u, 4096u}) {
        EXPECT_EQ(walk(p, bytes, c), whole) << "chunk " << c;
        EXPECT_EQ(walk_skipping(p, bytes, c), whole) << "chunk " << c << ", skipping";
    }
    return whole;
}

SubtitleCue cue(std::string text, std::uint64_t track, std::uint64_t start, std::uint64_t end) {
    return SubtitleCue{std::move(text), track, start, end};
}

}  // namespace

// A start is (Timecode + offset) * scale / 1,000,000, in milliseconds, and a SimpleBlock lasts
// three seconds: 5000 - 200 = 4800 and 4800 + 3000 = 7800. In the last case the product is 10^21
// ns, more than 64 bits can hold, although the result of 10^15 ms fits, so the calculation needs a
// wider intermediate step.
TEST(ClusterWalker, TimesTable) {
    const auto p = plan({{3, false}});
    // Timecode 5000, offset -200: 4800..7800.
    EXPECT_EQ(walk_all_chunkings(p, cluster(5000, {simple_block(3, -200, "hi")})),
              std::vector{cue("hi", 3, 4800, 7800)});
    // Scale 100 000: Timecode 50 000 is 5 s.
    EXPECT_EQ(walk_all_chunkings(plan({{3, false}}, 100000), cluster(50000, {simple_block(3, 0, "x")})),
              std::vector{cue("x", 3, 5000, 8000)});
    // A plan scale of 0 counts as 1 ms.
    EXPECT_EQ(walk(plan({{3, false}}, 0), cluster(7, {simple_block(3, 0, "x")})), std::vector{cue("x", 3, 7, 3007)});
    // Negative times clamp to 0.
    EXPECT_EQ(walk(p, cluster(0, {simple_block(3, -100, "neg")})), std::vector{cue("neg", 3, 0, 3000)});
    // BlockDuration 2500, and 0.
    EXPECT_EQ(walk_all_chunkings(p, cluster(1000, {block_group(3, 10, "bg", 2500), block_group(3, 20, "zero", 0)})),
              (std::vector{cue("bg", 3, 1010, 3510), cue("zero", 3, 1020, 1020)}));
    // A BlockGroup without BlockDuration lasts 3 s.
    EXPECT_EQ(walk(p, cluster(0, {block_group(3, 5, "nd", std::nullopt)})), std::vector{cue("nd", 3, 5, 3005)});
    // Huge products do not overflow.
    EXPECT_EQ(walk(plan({{3, false}}, 1'000'000'000), cluster(1'000'000'000'000ull, {simple_block(3, 0, "big")})),
              std::vector{cue("big", 3, 1'000'000'000'000'000ull, 1'000'000'000'003'000ull)});
}

TEST(ClusterWalker, SkipsWhatItCannotUse) {
    const auto p = plan({{3, false}, {5, true}});
    // At 307,200 bytes this frame is past what the walker accepts for a wanted track, whether it
    // stands alone or in a BlockGroup.
    const std::string big(300 * 1024, 'x');
    const auto bytes = cat({
        cluster(100,
                {
                    simple_block(1, 0, std::string(5000, 'v')),  // video
                    simple_block(3, 0, "laced", 0x82),           // laced
                    simple_block(3, 1, big),                     // too large
                    block_group(3, 2, big, 100),                 // group too large
                    block_group(3, 3, "laced group", 100, 0x04),
                    block_group(1, 4, std::string(40, 'v'), 100),  // other track's group
                    el(id::kVoid, Buf(3, 0)),
                    el(id::kCrc32, Buf(4, 1)),
                    el(0xA7, uint_payload(1)),  // Position, inside a known-size Cluster
                    simple_block(5, 9, "1,0,Default,,0,0,0,,ass {\\b1}text"),
                    el(id::kSimpleBlock, {}),
                    simple_block(3, 10, ""),
                }),
    });
    // The one usable block comes after most of the others, so each of those must be stepped over
    // by exactly its own length. Its time is 100 + 9 = 109. The empty SimpleBlock and the empty
    // frame behind it must end without a cue.
    EXPECT_EQ(walk_all_chunkings(p, bytes), std::vector{cue("ass text", 5, 109, 3109)});
}

TEST(ClusterWalker, SkippableCoversTheFramesOfOtherTracks) {
    // A sender may leave a large video frame unread: once the block's head is
    // fed, the rest of it is skippable, and skipping it keeps the next cue.
    const auto p = plan({{3, false}});
    const std::string frame(200'000, 'v');
    const auto bytes = cluster(0, {simple_block(1, 0, frame), simple_block(3, 40, "after")});
    ClusterWalker w(p);
    std::vector<SubtitleCue> out;
    w.feed(Bytes(bytes).first(4096), out);
    const auto s = w.skippable();
    // Some of the 4096 bytes fed are headers, so fewer than 4096 belong to the frame and more than
    // 195,904 of it must remain.
    EXPECT_GT(s, frame.size() - 4096);
    // Skipping may not claim more than the file still holds, as that would swallow the block with
    // the next cue.
    EXPECT_LE(s, bytes.size() - 4096);
    w.skip(s + 1000);  // asking for more than may be skipped skips only that
    EXPECT_EQ(w.skippable(), 0u);
    // Feeding resumes at exactly the byte after the skipped ones. Had the walker counted the extra
    // 1000 as skipped, it would take this position for a later one and misread the next block.
    w.feed(Bytes(bytes).subspan(4096 + s), out);
    EXPECT_EQ(out, std::vector{cue("after", 3, 40, 3040)});
}

TEST(ClusterWalker, StartsAtTheNextClusterFromMidFile) {
    const auto p = plan({{3, false}});
    const auto first = cluster(0, {simple_block(3, 0, "one"), simple_block(3, 500, "two")});
    const auto second = cluster(2000, {simple_block(3, 0, "three")});
    const auto third = cluster_unknown(4000, {simple_block(3, 0, "four")});
    // The last Cluster has an unknown size and ends with the input, so its cue has to come out as
    // soon as its block is complete, without waiting for an end.
    const auto file = cat({segment({el(id::kTracks, cat({text_track(3, "S_TEXT/UTF8")})), first, second, third})});
    const auto all = walk_all_chunkings(p, file);
    EXPECT_EQ(all, (std::vector{cue("one", 3, 0, 3000), cue("two", 3, 500, 3500), cue("three", 3, 2000, 5000),
                                cue("four", 3, 4000, 7000)}));
    // From every offset inside the first Cluster, the cues start at the second.
    const auto at = std::search(file.begin(), file.end(), first.begin(), first.end()) - file.begin();
    // Starting one byte in breaks the first Cluster's ID, so the walker has to search for the next
    // one. It gives up "two" even when that block is still whole, since without the Timecode it
    // could not be timed.
    for (std::size_t start = static_cast<std::size_t>(at) + 1; start < static_cast<std::size_t>(at) + first.size(); ++start) {
        const Buf tail(file.begin() + static_cast<std::ptrdiff_t>(start), file.end());
        EXPECT_EQ(walk(p, tail), (std::vector{cue("three", 3, 2000, 5000), cue("four", 3, 4000, 7000)})) << start;
    }
}

// The four ID bytes can occur as plain data, so finding them is not enough to open a Cluster; what
// follows must also fit. After the SeekID come 53 AC 82: read as a header, that is a size of
// 0x13AC = 5036 and then a first child 0x82, which does not belong in a Cluster.
TEST(ClusterWalker, SeekHeadHoldingTheClusterIdIsNotACluster) {
    const auto p = plan({{3, false}});
    // SeekHead > Seek > SeekID = Cluster ID bytes, SeekPosition follows.
    const auto seek_head = el(0x114D9B74, el(0x4DBB, cat({el(0x53AB, Buf{0x1F, 0x43, 0xB6, 0x75}), uint_el(0x53AC, 1234)})));
    // Cluster ID bytes inside a Void, followed by what would look like a Cluster header with a wrong child.
    const auto fake = el(id::kVoid, Buf{0x1F, 0x43, 0xB6, 0x75, 0x85, 0xA7, 0x81, 0x00});
    const auto file = segment({seek_head, fake, cluster(1000, {simple_block(3, 0, "real")})});
    EXPECT_EQ(walk_all_chunkings(p, file), std::vector{cue("real", 3, 1000, 4000)});
}

TEST(ClusterWalker, UnknownSizeClusterEndsAtANonChild) {
    const auto p = plan({{3, false}});
    const auto file = cat({
        cluster_unknown(0, {simple_block(3, 0, "a"), el(0xAB, uint_payload(5)), simple_block(3, 1, "lost")}),
        cluster(9000, {simple_block(3, 0, "b")}),
    });
    // The element 0xAB ends the first Cluster, so the block behind it has no Timecode to count
    // from and "lost" gives no cue. The walker then searches on and finds the Cluster at 9000.
    EXPECT_EQ(walk_all_chunkings(p, file), (std::vector{cue("a", 3, 0, 3000), cue("b", 3, 9000, 12000)}));
}

TEST(ClusterWalker, RejectedCandidates) {
    const auto p = plan({{3, false}});
    // Size field starting with 0, size above 256 MiB, child ID 0.
    const auto file = cat({
        Buf{0x1F, 0x43, 0xB6, 0x75, 0x00, 0x81},
        Buf{0x1F, 0x43, 0xB6, 0x75, 0x08, 0x10, 0x00, 0x00, 0x01, 0xA3},  // size 0x10000001 > 256 MiB
        Buf{0x1F, 0x43, 0xB6, 0x75, 0x85, 0x00},
        cluster(300, {simple_block(3, 0, "ok")}),
    });
    // A rejected candidate must not use up the length it declares. The third one claims five
    // bytes, and the real Cluster begins right after its 0x00, so stepping over them would destroy
    // the real ID.
    EXPECT_EQ(walk_all_chunkings(p, file), std::vector{cue("ok", 3, 300, 3300)});
}

TEST(ClusterWalker, ZeroBytesAtTheReadingPositionKeepTheBufferBounded) {
    const auto p = plan({{3, false}});
    ClusterWalker w(p);
    // Leaves an unknown-size Cluster open, so the zeros arrive where the walker expects a child
    // element and not while it is searching for a Cluster.
    const auto start = el_unknown(id::kCluster, cat({uint_el(id::kTimecode, 0)}));
    auto out = w.feed(start);
    const Buf zeros(64 * 1024, 0);
    for (int i = 0; i < 64; ++i) w.feed(zeros, out);
    // 4 MiB of zeros have gone in by now. A zero byte cannot start an ID, so each must be dropped,
    // not kept in the hope that more input completes it.
    EXPECT_LT(w.buffered(), 16u);
    w.feed(cluster(5000, {simple_block(3, 0, "after")}), out);
    EXPECT_EQ(out, std::vector{cue("after", 3, 5000, 8000)});
}

TEST(ClusterWalker, BufferStaysSmallOnNoise) {
    ClusterWalker w(plan({{3, false}}));
    Buf noise(1 << 20);
    // A fixed multiplicative pattern instead of a random source: the noise is the same on every
    // run, so a failure can be repeated.
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
    std::vector<SubtitleCue> out;
    for (std::size_t i = 0; i < noise.size(); i += 4096) {
        w.feed(Bytes(noise).subspan(i, 4096), out);
        // Checked after each chunk and not just at the end, because chance matches in the noise
        // could make the buffer grow and shrink again in between.
        EXPECT_LT(w.buffered(), 300u * 1024);
    }
}

// ---------------------------------------------------------------------------
// Extractor

TEST(SubtitleExtractor, CreationFollowsThePlan) {
    auto cell = std::make_shared<SubtitlePlanCell>();
    SubtitleExtractor unarmed(cell);
    EXPECT_FALSE(unarmed.armed());
    // True before any byte has arrived: it tells whether the extractor would keep input for a
    // later plan, not whether it already has some.
    EXPECT_TRUE(unarmed.holds_pre_arm());
    auto empty = std::make_shared<SubtitlePlanCell>();
    empty->set(plan({}));
    SubtitleExtractor disabled(empty);
    // A plan that is set but names no text track is final, unlike a missing one, so there is no
    // reason to keep bytes.
    EXPECT_TRUE(disabled.disabled());
    EXPECT_FALSE(disabled.holds_pre_arm());
    auto full = std::make_shared<SubtitlePlanCell>();
    EXPECT_TRUE(full->set(plan({{3, false}})));
    // A second set returns false and leaves the first plan in force, as the extractor built below
    // is armed.
    EXPECT_FALSE(full->set(plan({})));  // set once
    SubtitleExtractor armed(full);
    EXPECT_TRUE(armed.armed());
}

TEST(SubtitleExtractor, PreArmBytesGiveTheSameCuesOnceThePlanArrives) {
    const auto file = cat({cluster(0, {simple_block(3, 0, "early")}), cluster(1000, {simple_block(3, 0, "late")})});
    auto cell = std::make_shared<SubtitlePlanCell>();
    SubtitleExtractor x(cell);
    const auto half = file.size() / 2;
    EXPECT_TRUE(x.feed(Bytes(file).first(half)).empty());
    cell->set(plan({{3, false}}));
    // The extractor picks up the plan at the next feed and walks the held bytes before the new
    // ones. That order keeps the cues in file order and lets a Cluster that spans the two feeds be
    // read whole.
    EXPECT_EQ(x.feed(Bytes(file).subspan(half)), (std::vector{cue("early", 3, 0, 3000), cue("late", 3, 1000, 4000)}));
    EXPECT_FALSE(x.holds_pre_arm());
}

TEST(SubtitleExtractor, PreArmIsDroppedPastSixteenMebibytes) {
    auto cell = std::make_shared<SubtitlePlanCell>();
    SubtitleExtractor x(cell);
    const auto early = cluster(0, {simple_block(3, 0, "early")});
    x.feed(early);
    const Buf filler(1 << 20, 0);
    // The filler alone is exactly 16 MiB, and the Cluster fed before it takes the total over the
    // limit.
    for (int i = 0; i < 16; ++i) x.feed(filler);
    EXPECT_FALSE(x.holds_pre_arm());
    cell->set(plan({{3, false}}));
    // Giving up the held bytes loses "early" but does not disable the extractor: with the plan
    // set, it starts afresh on new input.
    EXPECT_EQ(x.feed(cluster(5000, {simple_block(3, 0, "later")})), std::vector{cue("later", 3, 5000, 8000)});
}

TEST(SubtitleExtractor, PlanWithoutTextTracksDisables) {
    auto cell = std::make_shared<SubtitlePlanCell>();
    SubtitleExtractor x(cell);
    x.feed(cluster(0, {simple_block(3, 0, "x")}));
    cell->set(plan({}));
    // The empty plan is noticed during this feed, which must drop both the held bytes and the new
    // ones.
    EXPECT_TRUE(x.feed(cluster(0, {simple_block(3, 0, "y")})).empty());
    EXPECT_TRUE(x.disabled());
    EXPECT_FALSE(x.holds_pre_arm());
}

// ---------------------------------------------------------------------------
// Encoded subtitle frames (ContentEncoding: zlib, header stripping)

namespace {

std::string zlib_of(std::string_view text) {
    // compressBound gives the largest size the output can take. compress then overwrites size with
    // the number of bytes it really wrote, which the resize below depends on.
    uLongf size = compressBound(static_cast<uLong>(text.size()));
    std::string out(size, '\0');
    EXPECT_EQ(compress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
                       static_cast<uLong>(text.size())),
              Z_OK);
    out.resize(size);
    return out;
}

Buf compression(std::uint64_t algo, std::string_view settings = "") {
    Buf children = uint_el(id::kContentCompAlgo, algo);
    // Empty settings leave the element out altogether instead of writing it with no payload.
    if (!settings.empty()) children = cat({children, str_el(id::kContentCompSettings, settings)});
    return el(id::kContentCompression, children);
}
Buf encoding(std::initializer_list<Buf> children) { return el(id::kContentEncoding, cat(children)); }
// The order of the encodings here is just their order in the file; the order in which they are
// undone comes from ContentEncodingOrder.
Buf encoded_text_track(std::uint64_t n, std::initializer_list<Buf> encodings) {
    return track_entry({uint_el(id::kTrackNumber, n), uint_el(id::kTrackType, 17), str_el(id::kCodecId, "S_TEXT/UTF8"),
                        el(id::kContentEncodings, cat(encodings))});
}

}  // namespace

// Decoding reverses what was done when the file was written. In the two-step row "A" was stripped
// first (order 0) and the result was compressed second (order 1), so a frame is inflated first and
// gets its "A" back afterwards. An encoding that applies to the codec's private data alone adds no
// step for frames.
TEST(ContentEncoding, TrackEntriesGiveTheirDecoding) {
    using Step = FrameDecoding::Step;
    struct Case {
        const char* what;
        Buf entry;
        // nullopt means the frames cannot be decoded at all, while a FrameDecoding without steps
        // means they are stored as they are. Mixing up the two would show unreadable bytes as
        // text.
        std::optional<FrameDecoding> want;
    } cases[] = {
        {"zlib (algo 0 written)", encoded_text_track(1, {encoding({compression(0)})}), FrameDecoding{{{Step::inflate, ""}}}},
        {"zlib (algo left out)", encoded_text_track(1, {encoding({el(id::kContentCompression, {})})}),
         FrameDecoding{{{Step::inflate, ""}}}},
        {"header stripping", encoded_text_track(1, {encoding({compression(3, "Speaker: ")})}),
         FrameDecoding{{{Step::prepend, "Speaker: "}}}},
        {"no compression element", encoded_text_track(1, {encoding({})}), FrameDecoding{}},
        {"codec private only", encoded_text_track(1, {encoding({uint_el(id::kContentEncodingScope, 2), compression(0)})}),
         FrameDecoding{}},
        {"highest order undone first",
         encoded_text_track(1, {encoding({uint_el(id::kContentEncodingOrder, 0), compression(3, "A")}),
                                encoding({uint_el(id::kContentEncodingOrder, 1), compression(0)})}),
         FrameDecoding{{{Step::inflate, ""}, {Step::prepend, "A"}}}},
        {"encrypted", encoded_text_track(1, {encoding({uint_el(id::kContentEncodingType, 1)})}), std::nullopt},
        {"bzlib", encoded_text_track(1, {encoding({compression(1)})}), std::nullopt},
        {"lzo", encoded_text_track(1, {encoding({compression(2)})}), std::nullopt},
    };
    for (const auto& c : cases) {
        const auto tracks = parse_track_entries(Bytes(c.entry));
        // Must be an ASSERT, since the next line reads the first track.
        ASSERT_EQ(tracks.size(), 1u) << c.what;
        EXPECT_EQ(frame_decoding(tracks[0].encodings), c.want) << c.what;
    }
}

TEST(ContentEncoding, WalkerDecodesFramesBeforeTheTextRulesAndDropsBrokenOnes) {
    // 200 KiB stays within the frame limit after inflating, and twice that does not. Both compress
    // to very little, so the limit has to apply to the inflated size and not just to the stored
    // one.
    const std::string long_text(200 * 1024, 'z');
    auto p = plan({{3, false}, {4, false}, {5, true}});
    p.decodings[3] = FrameDecoding{{{FrameDecoding::Step::inflate, ""}}};
    p.decodings[4] = FrameDecoding{{{FrameDecoding::Step::prepend, "Speaker: "}}};
    // The steps run in list order. The inflated text begins with "Default", and putting "0,0," in
    // front restores the eight commas the SSA rules count to find the dialogue.
    p.decodings[5] = FrameDecoding{{{FrameDecoding::Step::inflate, ""}, {FrameDecoding::Step::prepend, "0,0,"}}};
    // The markup shows that track 3 follows the plain text rules after inflating, as the tags are
    // kept. The cut copy below loses three of the four checksum bytes that end a zlib stream, so
    // it never completes.
    const std::string zipped = zlib_of("zipped <i>line</i>");
    const auto bytes = cat({cluster(0, {
        simple_block(3, 0, zipped),
        block_group(4, 10, "one", 500),
        simple_block(5, 20, zlib_of("Default,,0,0,0,,{\\i1}ass{\\i0} text")),
        simple_block(3, 30, zipped.substr(0, zipped.size() - 3)),  // cut short: no cue
        simple_block(3, 40, "plain, not zlib"),                    // stored bytes as text: no cue
        block_group(3, 50, zlib_of(long_text + long_text), 100),   // inflates past the frame limit: no cue
        simple_block(3, 60, zlib_of(long_text)),
    })});
    const auto cues = walk_all_chunkings(p, bytes);
    // Seven blocks go in and three are dropped without disturbing the others: the cut stream, the
    // text that is not zlib and the oversized one. The last block, at 60, proves that the walker
    // still works after those failures.
    ASSERT_EQ(cues.size(), 4u);
    EXPECT_EQ(cues[0], cue("zipped <i>line</i>", 3, 0, 3000));
    EXPECT_EQ(cues[1], cue("Speaker: one", 4, 10, 510));
    EXPECT_EQ(cues[2], cue("ass text", 5, 20, 3020));
    // Compares the text alone, which keeps the times out of a check that is about the length
    // surviving.
    EXPECT_EQ(cues[3].text, long_text);
}
