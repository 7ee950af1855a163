// Matroska reading for the loopback proxy: the head (track list and time scale)
// from the first bytes of a file, and the streaming walk over Clusters that
// picks text subtitle blocks out of the bytes as they pass.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolva::vod_proxy {

using Bytes = std::span<const std::uint8_t>;

// EBML element IDs this subsystem acts on (IDs keep their length-marker bit).
namespace mkv_id {
inline constexpr std::uint32_t kEbml = 0x1A45DFA3;
inline constexpr std::uint32_t kSegment = 0x18538067;
inline constexpr std::uint32_t kInfo = 0x1549A966;
inline constexpr std::uint32_t kTimecodeScale = 0x2AD7B1;
inline constexpr std::uint32_t kTracks = 0x1654AE6B;
inline constexpr std::uint32_t kTrackEntry = 0xAE;
inline constexpr std::uint32_t kTrackNumber = 0xD7;
inline constexpr std::uint32_t kTrackType = 0x83;
inline constexpr std::uint32_t kCodecId = 0x86;
inline constexpr std::uint32_t kLanguage = 0x22B59C;
inline constexpr std::uint32_t kLanguageBcp47 = 0x22B59D;
inline constexpr std::uint32_t kName = 0x536E;
inline constexpr std::uint32_t kFlagDefault = 0x88;
inline constexpr std::uint32_t kContentEncodings = 0x6D80;
inline constexpr std::uint32_t kContentEncoding = 0x6240;
inline constexpr std::uint32_t kContentEncodingOrder = 0x5031;
inline constexpr std::uint32_t kContentEncodingScope = 0x5032;
inline constexpr std::uint32_t kContentEncodingType = 0x5033;
inline constexpr std::uint32_t kContentCompression = 0x5034;
inline constexpr std::uint32_t kContentCompAlgo = 0x4254;
inline constexpr std::uint32_t kContentCompSettings = 0x4255;
inline constexpr std::uint32_t kCluster = 0x1F43B675;
inline constexpr std::uint32_t kTimecode = 0xE7;
inline constexpr std::uint32_t kBlockGroup = 0xA0;
inline constexpr std::uint32_t kBlock = 0xA1;
inline constexpr std::uint32_t kSimpleBlock = 0xA3;
inline constexpr std::uint32_t kBlockDuration = 0x9B;
inline constexpr std::uint32_t kCrc32 = 0xBF;
inline constexpr std::uint32_t kVoid = 0xEC;
inline constexpr std::uint32_t kSilentTracks = 0x5854;
}  // namespace mkv_id

// The Cluster children that let the search accept a Cluster and that a Cluster
// of unknown size may hold.
bool is_accepted_cluster_child(std::uint64_t id);

// One variable-length field of an element header.
struct EbmlField {
    std::uint64_t value;  // the ID with its marker bit, or the size without it
    bool known;           // false for a size whose value bits are all 1
    std::size_t length;   // 1 to 8 bytes
};

enum class FieldStatus { ok, incomplete, unreadable };

// Reads an element ID (marker kept) or size (marker dropped, all-ones = unknown)
// at the front of `bytes`. A first byte of 0 is unreadable.
FieldStatus read_element_id(Bytes bytes, EbmlField& out);
FieldStatus read_element_size(Bytes bytes, EbmlField& out);
std::optional<EbmlField> read_element_size(Bytes bytes);

// Big-endian unsigned payload; longer than 8 bytes keeps the last 8; empty is 0.
std::uint64_t read_unsigned(Bytes payload);

// UTF-8 with every invalid sequence replaced by U+FFFD.
std::u32string decode_utf8_lossy(Bytes bytes);
std::string encode_utf8(std::u32string_view text);
bool is_unicode_white_space(char32_t c);

// Track strings: lossy UTF-8, trailing NULs removed, control characters
// dropped, at most `limit` characters.
std::string sanitize_track_text(std::u32string_view text, std::size_t limit = 200);
std::string read_track_string(Bytes payload);

// One ContentEncoding of a track: how the muxer changed the stored bytes.
struct ContentEncoding {
    std::uint64_t order = 0;
    std::uint64_t scope = 1;  // bit 1: frames, 2: codec private, 4: the next encoding
    std::uint64_t type = 0;   // 0 compression, 1 encryption
    // With a ContentCompression: 0 zlib, 1 bzlib, 2 lzo1x, 3 header stripping.
    std::optional<std::uint64_t> compression;
    std::string settings;  // ContentCompSettings: the stripped bytes for header stripping
    bool operator==(const ContentEncoding&) const = default;
};

// The steps that turn a track's stored frames back into the codec's frames,
// in the order they are undone.
struct FrameDecoding {
    enum class Step { inflate, prepend };
    struct Stage {
        Step step;
        std::string prefix;  // the bytes put back by `prepend`
        bool operator==(const Stage&) const = default;
    };
    std::vector<Stage> stages;
    bool operator==(const FrameDecoding&) const = default;
};

// How to undo a track's encodings of its frames (zlib and header stripping);
// nothing when one of them cannot be undone here (encryption, bzlib, lzo).
std::optional<FrameDecoding> frame_decoding(const std::vector<ContentEncoding>& encodings);
// One stored frame decoded; nothing when it does not decode (a broken or
// truncated zlib stream) or would exceed `limit` bytes.
std::optional<std::vector<std::uint8_t>> decode_frame(const FrameDecoding& decoding, Bytes frame, std::size_t limit);

struct MatroskaTrack {
    std::uint64_t number = 0;
    std::uint8_t track_type = 0;  // 1 video, 2 audio, 17 subtitle
    std::string codec_id;
    std::optional<std::string> language;  // LanguageBCP47, else Language
    std::optional<std::string> name;
    bool is_default = true;
    std::vector<ContentEncoding> encodings;  // in stored order
    bool operator==(const MatroskaTrack&) const = default;
};

struct MatroskaHead {
    std::vector<MatroskaTrack> tracks;
    std::uint64_t timecode_scale = 1'000'000;  // nanoseconds per Timecode tick
};

// The track list and time scale of a buffer that starts a Matroska file, or
// nothing when the buffer is not one or holds no Tracks before the first Cluster.
std::optional<MatroskaHead> parse_matroska_head(Bytes bytes);
std::optional<std::uint64_t> read_timecode_scale(Bytes info_payload);
std::vector<MatroskaTrack> parse_track_entries(Bytes tracks_payload);

struct SubtitleCue {
    std::string text;  // never empty
    std::uint64_t track_number = 0;
    std::uint64_t start_ms = 0;
    std::uint64_t end_ms = 0;
    bool operator==(const SubtitleCue&) const = default;
};

// The cue text of one subtitle frame: S_TEXT/UTF8 when `ass` is false, an
// SSA/ASS event line (text after the 8th comma, override blocks removed) when true.
std::optional<std::string> ssa_dialogue_to_text(Bytes payload, bool ass);

// Which tracks to extract and how to turn ticks into time.
struct SubtitlePlan {
    std::map<std::uint64_t, bool> text_tracks;  // track number -> ASS/SSA
    std::uint64_t timecode_scale = 1'000'000;
    std::map<std::uint64_t, FrameDecoding> decodings;  // text tracks whose frames are encoded
};

// Written once by the track probe, read without a lock by every extractor.
class SubtitlePlanCell {
public:
    // Stores the plan unless one is stored; returns whether this call stored it.
    bool set(SubtitlePlan plan);
    const SubtitlePlan* get() const { return ready_.load(std::memory_order_acquire) ? &*plan_ : nullptr; }

private:
    std::mutex write_;
    std::optional<SubtitlePlan> plan_;
    std::atomic<bool> ready_{false};
};

// The incremental reader: bytes of a Matroska file from any offset in, cues of
// the planned tracks out. It searches for the next Cluster, then walks it.
class ClusterWalker {
public:
    static constexpr std::size_t kMaxFrame = 262'144;
    static constexpr std::size_t kMaxBlockGroup = 262'144;
    static constexpr std::uint64_t kMaxClusterSize = 268'435'456;
    static constexpr std::uint64_t kDefaultDurationMs = 3000;

    explicit ClusterWalker(const SubtitlePlan& plan);

    // Consumes one chunk; appends the cues completed by it, in block order.
    void feed(Bytes chunk, std::vector<SubtitleCue>& out);
    std::vector<SubtitleCue> feed(Bytes chunk) {
        std::vector<SubtitleCue> out;
        feed(chunk, out);
        return out;
    }

    // Bytes held between calls (for bounds checks).
    std::size_t buffered() const { return buffer_.size() + pending_.data.size(); }

    // How many of the next bytes the walker will discard unseen (the rest of
    // an element it does not read); `skip(n)` with n up to that many stands
    // for feeding them, so a sender need not read them.
    std::uint64_t skippable() const { return buffer_.empty() ? skip_ : 0; }
    void skip(std::uint64_t n);

private:
    enum class PendingKind { none, block_group, simple_block };
    struct Pending {
        PendingKind kind = PendingKind::none;
        std::vector<std::uint8_t> data;
        std::uint64_t expected = 0;
        std::uint64_t track = 0;
        std::uint64_t time = 0;
        bool ass = false;
    };
    class Cursor;

    bool search(Cursor& c);
    void consumed_in_cluster(std::uint64_t n);
    void finish_block_group(std::vector<SubtitleCue>& out);
    void finish_simple_block(std::vector<SubtitleCue>& out);
    std::uint64_t ticks_to_ms(std::uint64_t ticks) const;
    const bool* track_flag(std::uint64_t track) const;

    bool cluster_size_known_ = false;
    std::uint64_t cluster_remaining_ = 0;
    std::vector<std::uint8_t> buffer_;
    Pending pending_;
    std::optional<Bytes> decoded_frame(std::uint64_t track, Bytes frame);

    std::map<std::uint64_t, bool> text_tracks_;
    std::map<std::uint64_t, FrameDecoding> decodings_;
    std::vector<std::uint8_t> decoded_;
    std::uint64_t timecode_scale_;
    std::int64_t cluster_timecode_ = 0;
    std::uint64_t skip_ = 0;
    bool resync_ = true;
};

// One per response body: keeps the answer's first bytes until the plan is
// known, then walks them and everything after.
class SubtitleExtractor {
public:
    static constexpr std::size_t kMaxPreArm = 16'777'216;

    // `plan` may be empty now and set later by the probe.
    explicit SubtitleExtractor(std::shared_ptr<const SubtitlePlanCell> plan);

    std::vector<SubtitleCue> feed(Bytes chunk);
    bool armed() const { return walker_.has_value(); }
    bool disabled() const { return disabled_; }
    bool holds_pre_arm() const { return pre_arm_.has_value(); }

    // How many of the next bytes need not be fed (all of them once disabled);
    // `skip(n)` with n up to that many stands for feeding them.
    std::uint64_t skippable() const;
    void skip(std::uint64_t n);

private:
    std::shared_ptr<const SubtitlePlanCell> plan_;
    std::optional<ClusterWalker> walker_;
    std::optional<std::vector<std::uint8_t>> pre_arm_;
    bool disabled_ = false;
};

}  // namespace tolva::vod_proxy
