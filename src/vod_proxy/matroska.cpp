/*
 * Reads track data from the start of a Matroska stream and pulls text subtitle cues out of its
 * Clusters while the stream passes by in chunks of any size. The head parser gives the tracks,
 * their frame encodings and the time scale; a subtitle plan with such data is published once
 * through a shared cell. The extractor holds early bytes until that plan appears, then feeds a
 * cluster walker. The walker keeps its position, partial elements and pending skips between feeds,
 * so chunks must arrive in stream order, and bytes left out must be reported through skip.
 */
#include "vod_proxy/matroska.hpp"

#include "net/utf8.hpp"

#include <zlib.h>

#include <algorithm>
#include <array>

namespace tolva::vod_proxy {

// ---------------------------------------------------------------------------
// EBML fields and values

namespace {

// Field length from the first byte: one plus its leading zero bits; 0 for a zero byte.
std::size_t field_length(std::uint8_t first) {
    // The caller treats 0 as unreadable. It must be sorted out here, because __builtin_clz is
    // undefined for zero.
    if (first == 0) return 0;
    // The byte is widened to 32 bits, which adds 24 leading zeros: 0x80 has 24 and gives length 1,
    // 0x1A has 27 and gives 4, 0x01 has 31 and gives 8.
    return static_cast<std::size_t>(__builtin_clz(static_cast<unsigned>(first)) - 23);
}

// Reads an ID or a size; `out` is written only when the status is ok. Incomplete means that more
// bytes could help, unreadable that they could not, and the walker relies on that difference to
// choose between waiting and resyncing.
FieldStatus read_field(Bytes bytes, bool is_size, EbmlField& out) {
    if (bytes.empty()) return FieldStatus::incomplete;
    const std::size_t len = field_length(bytes[0]);
    if (len == 0) return FieldStatus::unreadable;
    if (bytes.size() < len) return FieldStatus::incomplete;
    // A size loses its length marker bit, an ID keeps it. As a size, 0x40 0x02 has length 2 and
    // mask 0x3F, which gives 2; as an ID the same bytes give 0x4002.
    std::uint64_t v = is_size ? (bytes[0] & (0xFFu >> len)) : bytes[0];
    for (std::size_t i = 1; i < len; ++i) v = (v << 8) | bytes[i];
    out.value = v;
    out.length = len;
    // A size whose value bits are all ones means "unknown size", for example the single byte 0xFF,
    // which leaves 0x7F after masking.
    const std::uint64_t all_ones = (len == 8) ? ((1ull << 56) - 1) : ((1ull << (7 * len)) - 1);
    out.known = !is_size || v != all_ones;
    return FieldStatus::ok;
}

}  // namespace

FieldStatus read_element_id(Bytes bytes, EbmlField& out) { return read_field(bytes, false, out); }
FieldStatus read_element_size(Bytes bytes, EbmlField& out) { return read_field(bytes, true, out); }

// For callers that treat incomplete and unreadable alike.
std::optional<EbmlField> read_element_size(Bytes bytes) {
    EbmlField f{};
    if (read_field(bytes, true, f) != FieldStatus::ok) return std::nullopt;
    return f;
}

// Big-endian, with an empty payload giving 0: 0F 42 40 gives 1,000,000. From a payload longer than
// eight bytes the last eight remain, as the earlier ones are shifted out.
std::uint64_t read_unsigned(Bytes payload) {
    std::uint64_t v = 0;
    for (auto b : payload) v = (v << 8) | b;
    return v;
}

// Serves two purposes in the walker: it confirms that bytes looking like a Cluster ID really start
// one, and it finds the end of a Cluster of unknown size. Adding or removing an ID changes both.
bool is_accepted_cluster_child(std::uint64_t id) {
    switch (id) {
        case mkv_id::kBlockGroup:
        case mkv_id::kSimpleBlock:
        case mkv_id::kCrc32:
        case mkv_id::kTimecode:
        case mkv_id::kVoid:
        case mkv_id::kSilentTracks:
            return true;
        default:
            return false;
    }
}

// ---------------------------------------------------------------------------
// Text

std::u32string decode_utf8_lossy(Bytes s) {
    std::u32string out;
    // Each code point takes at least one byte, so the byte count is enough room.
    out.reserve(s.size());
    std::string_view rest(reinterpret_cast<const char*>(s.data()), s.size());
    while (!rest.empty()) {
        const auto step = net::next_utf8(rest);
        out.push_back(step.valid ? step.code_point : U'\uFFFD');
        rest.remove_prefix(step.length);
    }
    return out;
}

// Writes one to four bytes by the size of the code point: U+00E9 falls in the two-byte range and
// becomes C3 A9.
std::string encode_utf8(std::u32string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char32_t c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

std::string sanitize_track_text(std::u32string_view text, std::size_t limit) {
    while (!text.empty() && text.back() == 0) text.remove_suffix(1);
    std::u32string kept;
    for (char32_t c : text) {
        // The limit counts code points that are kept, not bytes and not the control characters
        // dropped below.
        if (kept.size() >= limit) break;
        if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) continue;
        kept.push_back(c);
    }
    return encode_utf8(kept);
}

std::string read_track_string(Bytes payload) { return sanitize_track_text(decode_utf8_lossy(payload)); }

namespace {

// Works from left to right into a new string, so replaced text is not searched again. `from` must
// not be empty, or the index would stop advancing.
void replace_all(std::u32string& s, std::u32string_view from, std::u32string_view to) {
    std::u32string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        if (s.compare(i, from.size(), from) == 0) {
            out.append(to);
            i += from.size();
        } else {
            out.push_back(s[i++]);
        }
    }
    s = std::move(out);
}

// The end is trimmed in both modes; `front` adds the start. Plain subtitle text keeps its leading
// spaces, ASS text does not.
std::u32string_view trim_white(std::u32string_view s, bool front) {
    if (front)
        while (!s.empty() && is_unicode_white_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_unicode_white_space(s.back())) s.remove_suffix(1);
    return s;
}

}  // namespace

// Turns one subtitle frame into plain UTF-8 text, or nothing when no visible text is left. The ASS
// example "0,0,Default,,0,0,0,,Hi {\i1}there" has eight commas before its text and yields "Hi
// there".
std::optional<std::string> ssa_dialogue_to_text(Bytes payload, bool ass) {
    std::u32string text = decode_utf8_lossy(payload);
    if (!ass) {
        // CRLF has to go before the lone CR, otherwise each CRLF would become two line breaks.
        replace_all(text, U"\r\n", U"\n");
        std::replace(text.begin(), text.end(), U'\r', U'\n');
        const auto kept = trim_white(text, false);
        if (kept.empty()) return std::nullopt;
        return encode_utf8(kept);
    }
    std::size_t commas = 0, pos = 0;
    // The loop stops just after the eighth comma, so `pos` is the start of the text field and
    // commas inside the text itself are kept.
    for (; pos < text.size() && commas < 8; ++pos)
        if (text[pos] == U',') ++commas;
    if (commas < 8) return std::nullopt;
    std::u32string plain;
    // Braces enclose style overrides, which are dropped with their content. A block that is never
    // closed drops the rest of the line, and a stray closing brace disappears.
    bool in_block = false;
    for (std::size_t i = pos; i < text.size(); ++i) {
        const char32_t c = text[i];
        if (c == U'{') {
            in_block = true;
        } else if (c == U'}') {
            in_block = false;
        } else if (!in_block) {
            plain.push_back(c);
        }
    }
    // These escapes are replaced after the override blocks are gone, so backslash codes inside
    // braces cannot add line breaks or spaces to the text.
    replace_all(plain, U"\\N", U"\n");
    replace_all(plain, U"\\h", U"\u00A0");
    replace_all(plain, U"\\n", U" ");
    // The no-break space made from \h counts as white space here, so it survives inside a line but
    // not at either end of the text.
    const auto kept = trim_white(plain, true);
    if (kept.empty()) return std::nullopt;
    return encode_utf8(kept);
}

// ---------------------------------------------------------------------------
// Head

namespace {

// One element header inside a buffer whose payload end is clamped to `limit`.
struct Element {
    std::uint64_t id;
    bool size_known;
    std::size_t payload;  // offset of the payload
    std::size_t end;      // clamped end of the payload
};

// Reads the header at `pos`, which must not lie past the end. Nothing comes back when the header
// is cut off or unreadable. On success `end` is at least two bytes after `pos`, so the loops that
// continue at `end` always advance, even over empty elements.
std::optional<Element> element_at(Bytes bytes, std::size_t pos) {
    EbmlField id{}, size{};
    if (read_element_id(bytes.subspan(pos), id) != FieldStatus::ok) return std::nullopt;
    if (read_element_size(bytes.subspan(pos + id.length), size) != FieldStatus::ok) return std::nullopt;
    const std::size_t payload = pos + id.length + size.length;
    std::size_t end = bytes.size();
    // Comparing with the space left avoids an overflow in payload plus size. An unknown size, or
    // one reaching past the buffer, leaves `end` at the buffer's end: a declared 50 bytes with 20
    // present gives a payload of 20.
    if (size.known && size.value < end - payload) end = payload + static_cast<std::size_t>(size.value);
    return Element{id.value, size.known, payload, end};
}

// How a ContentEncoding child is stored.
enum class EncodingField { order, scope, type, compression };
struct EncodingFieldEntry {
    std::uint32_t id;
    EncodingField field;
};
constexpr std::array<EncodingFieldEntry, 4> kEncodingFields{{
    {mkv_id::kContentEncodingOrder, EncodingField::order},
    {mkv_id::kContentEncodingScope, EncodingField::scope},
    {mkv_id::kContentEncodingType, EncodingField::type},
    {mkv_id::kContentCompression, EncodingField::compression},
}};

// Reads the children of one ContentEncoding. Those missing keep the struct's initial values, a
// repeated one overwrites the earlier, and an unreadable header ends the loop with what was read
// so far.
ContentEncoding parse_content_encoding(Bytes entry) {
    ContentEncoding e;
    std::size_t pos = 0;
    while (pos < entry.size()) {
        const auto el = element_at(entry, pos);
        if (!el) break;
        const Bytes payload = entry.subspan(el->payload, el->end - el->payload);
        for (const auto& f : kEncodingFields) {
            if (f.id != el->id) continue;
            switch (f.field) {
                case EncodingField::order: e.order = read_unsigned(payload); break;
                case EncodingField::scope: e.scope = read_unsigned(payload); break;
                case EncodingField::type: e.type = read_unsigned(payload); break;
                case EncodingField::compression: {
                    e.compression = 0;  // zlib unless ContentCompAlgo says otherwise
                    std::size_t at = 0;
                    while (at < payload.size()) {
                        const auto c = element_at(payload, at);
                        if (!c) break;
                        const Bytes value = payload.subspan(c->payload, c->end - c->payload);
                        if (c->id == mkv_id::kContentCompAlgo) e.compression = read_unsigned(value);
                        // For header stripping these are the bytes taken off the front of each
                        // frame; frame_decoding passes them on as the prefix to put back.
                        if (c->id == mkv_id::kContentCompSettings) e.settings.assign(value.begin(), value.end());
                        at = c->end;
                    }
                    break;
                }
            }
        }
        pos = el->end;
    }
    return e;
}

// Keeps the entries in stored order; frame_decoding is what sorts them by their order value.
std::vector<ContentEncoding> parse_content_encodings(Bytes encodings) {
    std::vector<ContentEncoding> out;
    std::size_t pos = 0;
    while (pos < encodings.size()) {
        const auto el = element_at(encodings, pos);
        if (!el) break;
        if (el->id == mkv_id::kContentEncoding)
            out.push_back(parse_content_encoding(encodings.subspan(el->payload, el->end - el->payload)));
        pos = el->end;
    }
    return out;
}

// How a TrackEntry child is stored.
enum class TrackField { number, type, codec, language, language_bcp47, name, flag_default, encodings };
struct TrackFieldEntry {
    std::uint32_t id;
    TrackField field;
};
constexpr std::array<TrackFieldEntry, 8> kTrackFields{{
    {mkv_id::kTrackNumber, TrackField::number},
    {mkv_id::kTrackType, TrackField::type},
    {mkv_id::kCodecId, TrackField::codec},
    {mkv_id::kLanguage, TrackField::language},
    {mkv_id::kLanguageBcp47, TrackField::language_bcp47},
    {mkv_id::kName, TrackField::name},
    {mkv_id::kFlagDefault, TrackField::flag_default},
    {mkv_id::kContentEncodings, TrackField::encodings},
}};

// Collects the fields as optionals first, so that an absent element can be told from a zero or an
// empty one when the defaults are applied at the end.
std::optional<MatroskaTrack> parse_track_entry(Bytes entry) {
    std::optional<std::uint64_t> number, flag_default;
    std::optional<std::uint8_t> type;
    std::optional<std::string> codec, language, bcp47, name;
    std::vector<ContentEncoding> encodings;
    std::size_t pos = 0;
    while (pos < entry.size()) {
        const auto el = element_at(entry, pos);
        if (!el) break;
        const Bytes payload = entry.subspan(el->payload, el->end - el->payload);
        for (const auto& f : kTrackFields) {
            if (f.id != el->id) continue;
            switch (f.field) {
                case TrackField::number: number = read_unsigned(payload); break;
                // The type is taken from the first payload byte, and an empty payload counts as
                // type 0 rather than as missing.
                case TrackField::type: type = payload.empty() ? 0 : payload[0]; break;
                case TrackField::codec: codec = read_track_string(payload); break;
                case TrackField::language: language = read_track_string(payload); break;
                case TrackField::language_bcp47: bcp47 = read_track_string(payload); break;
                case TrackField::name: name = read_track_string(payload); break;
                case TrackField::flag_default: flag_default = read_unsigned(payload); break;
                case TrackField::encodings: encodings = parse_content_encodings(payload); break;
            }
        }
        pos = el->end;
    }
    // Without a number no block could be matched to the track, and without a type its kind is
    // unknown, so such an entry is left out.
    if (!number || !type) return std::nullopt;
    MatroskaTrack t;
    t.number = *number;
    t.track_type = *type;
    t.codec_id = codec.value_or("");
    // The BCP 47 tag wins over the older language element wherever both are present, whatever
    // their order in the entry.
    t.language = bcp47 ? bcp47 : language;
    t.name = name;
    // Matroska takes a track as default unless the flag says otherwise, so an absent flag gives
    // true.
    t.is_default = !flag_default || *flag_default != 0;
    t.encodings = std::move(encodings);
    return t;
}

// Inflates a whole zlib stream into `out`; false when it is broken, cut short,
// followed by other bytes, or larger than `limit`.
bool inflate_whole(Bytes in, std::size_t limit, std::vector<std::uint8_t>& out) {
    // After inflateInit succeeds, failures leave the loop with break instead of return, so that
    // inflateEnd below still frees zlib's state.
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    out.clear();
    int rc = Z_OK;
    std::uint8_t buf[16384];
    while (rc == Z_OK) {
        z.next_out = buf;
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        if (rc != Z_OK && rc != Z_STREAM_END) break;
        const std::size_t produced = sizeof buf - z.avail_out;
        // Checked before the append, so `out` never grows past the limit, however far a small
        // input would expand. The error code set here is what makes the final test fail.
        if (out.size() + produced > limit) {
            rc = Z_BUF_ERROR;
            break;
        }
        out.insert(out.end(), buf, buf + produced);
        if (rc == Z_OK && produced == 0 && z.avail_in == 0) {
            rc = Z_BUF_ERROR;  // the input ended inside the stream
            break;
        }
    }
    // Bytes left over after the stream's end make the result false too.
    const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
    inflateEnd(&z);
    return whole;
}

}  // namespace

// An absent element gives nothing, which lets the caller keep its default scale. If the element is
// repeated, the last one counts.
std::optional<std::uint64_t> read_timecode_scale(Bytes info) {
    std::optional<std::uint64_t> scale;
    std::size_t pos = 0;
    while (pos < info.size()) {
        const auto el = element_at(info, pos);
        if (!el) break;
        if (el->id == mkv_id::kTimecodeScale) scale = read_unsigned(info.subspan(el->payload, el->end - el->payload));
        pos = el->end;
    }
    return scale;
}

// Builds the steps that undo a track's encodings. Nothing means the frames cannot be decoded here,
// while a result without stages means they are stored as they are. If order 0 strips a header and
// order 1 compresses, the stages are inflate first, then prepend.
std::optional<FrameDecoding> frame_decoding(const std::vector<ContentEncoding>& encodings) {
    std::vector<const ContentEncoding*> on_frames;
    // Bit 0 of the scope marks an encoding of the frame contents; entries for other parts of the
    // track do not matter here.
    for (const auto& e : encodings)
        if (e.scope & 1) on_frames.push_back(&e);
    // The muxer applied them by rising order; they are undone from the highest down.
    std::stable_sort(on_frames.begin(), on_frames.end(),
                     [](const ContentEncoding* a, const ContentEncoding* b) { return a->order > b->order; });
    FrameDecoding d;
    for (const ContentEncoding* e : on_frames) {
        if (e->type != 0) return std::nullopt;  // encrypted
        if (!e->compression) continue;          // a compression entry without settings changes nothing
        // Compression 0 is zlib and 3 is header stripping. For others the whole track is given up,
        // since undoing just some of the steps would yield garbage.
        if (*e->compression == 0)
            d.stages.push_back({FrameDecoding::Step::inflate, {}});
        else if (*e->compression == 3)
            d.stages.push_back({FrameDecoding::Step::prepend, e->settings});
        else
            return std::nullopt;
    }
    return d;
}

// Applies the stages in the order given and holds each intermediate result to `limit`, not just
// the last one. `next` is a scratch buffer that trades places with `data` after each inflate.
std::optional<std::vector<std::uint8_t>> decode_frame(const FrameDecoding& decoding, Bytes frame, std::size_t limit) {
    std::vector<std::uint8_t> data(frame.begin(), frame.end()), next;
    for (const auto& stage : decoding.stages) {
        if (stage.step == FrameDecoding::Step::inflate) {
            if (!inflate_whole(data, limit, next)) return std::nullopt;
            data.swap(next);
        } else {
            if (data.size() + stage.prefix.size() > limit) return std::nullopt;
            data.insert(data.begin(), stage.prefix.begin(), stage.prefix.end());
        }
    }
    // This also covers a decoding without stages, where nothing has tested the size yet.
    if (data.size() > limit) return std::nullopt;
    return data;
}

// Entries that lack a number or a type are passed over, so the result may be empty even though the
// Tracks element exists.
std::vector<MatroskaTrack> parse_track_entries(Bytes tracks) {
    std::vector<MatroskaTrack> out;
    std::size_t pos = 0;
    while (pos < tracks.size()) {
        const auto el = element_at(tracks, pos);
        if (!el) break;
        if (el->id == mkv_id::kTrackEntry) {
            if (auto t = parse_track_entry(tracks.subspan(el->payload, el->end - el->payload))) out.push_back(*t);
        }
        pos = el->end;
    }
    return out;
}

// Expects the buffer to begin with the EBML header, followed directly by the Segment. It then
// reads the Segment's children up to the first Cluster or the end of the buffer, and gives nothing
// if no Tracks element was found by then.
std::optional<MatroskaHead> parse_matroska_head(Bytes bytes) {
    EbmlField id{}, size{};
    if (read_element_id(bytes, id) != FieldStatus::ok || id.value != mkv_id::kEbml) return std::nullopt;
    if (read_element_size(bytes.subspan(id.length), size) != FieldStatus::ok) return std::nullopt;
    const std::size_t header = id.length + size.length;
    // An unknown header size counts as 0, so the Segment ID must then follow at once.
    const std::uint64_t ebml_size = size.known ? size.value : 0;
    // The subtraction cannot wrap, as both header fields were read from these bytes.
    if (ebml_size >= bytes.size() - header) return std::nullopt;  // whole element plus one byte after it
    std::size_t pos = header + static_cast<std::size_t>(ebml_size);

    if (read_element_id(bytes.subspan(pos), id) != FieldStatus::ok || id.value != mkv_id::kSegment) return std::nullopt;
    pos += id.length;
    // Just the length of the size field is needed to step over it; the Segment's size itself does
    // not matter, because the loop is bounded by the buffer.
    const auto seg_size = read_element_size(bytes.subspan(pos));
    if (!seg_size) return std::nullopt;
    pos += seg_size->length;

    std::optional<std::vector<MatroskaTrack>> tracks;
    std::uint64_t scale = 1'000'000;
    while (pos < bytes.size()) {
        // The ID is read on its own first, so a Cluster ends the loop even when its size field is
        // cut off by the end of the buffer.
        if (read_element_id(bytes.subspan(pos), id) != FieldStatus::ok) break;
        if (id.value == mkv_id::kCluster) break;
        const auto el = element_at(bytes, pos);
        if (!el) break;
        pos = el->end;
        const Bytes payload = bytes.subspan(el->payload, el->end - el->payload);
        if (el->id == mkv_id::kInfo) {
            if (auto s = read_timecode_scale(payload)) scale = *s;
            if (!el->size_known) break;
        } else if (el->id == mkv_id::kTracks) {
            tracks = parse_track_entries(payload);
            // An unknown size stretches the payload to the end of the buffer, so there is no later
            // element to move on to.
            if (!el->size_known) break;
        } else if (!el->size_known) {
            break;
        }
    }
    if (!tracks) return std::nullopt;
    return MatroskaHead{std::move(*tracks), scale};
}

// ---------------------------------------------------------------------------
// Plan cell

bool SubtitlePlanCell::set(SubtitlePlan plan) {
    // The lock makes competing writers take turns. The first one wins, and later calls return
    // false and leave the plan alone.
    std::lock_guard lock(write_);
    if (ready_.load(std::memory_order_relaxed)) return false;
    plan_ = std::move(plan);
    // Set after the plan is in place: the release order lets a reader that sees the flag through
    // an acquire load see the complete plan as well, without taking the lock.
    ready_.store(true, std::memory_order_release);
    return true;
}

// ---------------------------------------------------------------------------
// Cluster walker

// The bytes the walker works on in one feed: the held buffer (with the chunk
// appended) or, when nothing is held, the chunk itself, so that the bytes of
// skipped blocks are never copied.
class ClusterWalker::Cursor {
public:
    // `data_` is a view into the chunk or the held buffer, so neither may change while the cursor
    // exists.
    Cursor(std::vector<std::uint8_t>& held, Bytes chunk) : held_(held) {
        if (held_.empty()) {
            data_ = chunk;
        } else {
            held_.insert(held_.end(), chunk.begin(), chunk.end());
            data_ = Bytes(held_);
            using_held_ = true;
        }
    }
    // Whatever was not dropped becomes the held buffer for the next feed. That is why the walker
    // can return at any point where bytes run short, without saving anything itself.
    ~Cursor() {
        if (using_held_) {
            held_.erase(held_.begin(), held_.begin() + static_cast<std::ptrdiff_t>(pos_));
        } else {
            // The held buffer was empty, so the unread tail of the chunk is the one part that gets
            // copied.
            held_.assign(data_.begin() + static_cast<std::ptrdiff_t>(pos_), data_.end());
        }
    }
    Cursor(const Cursor&) = delete;
    Cursor& operator=(const Cursor&) = delete;

    Bytes rest() const { return data_.subspan(pos_); }
    std::size_t size() const { return data_.size() - pos_; }
    void drop(std::size_t n) { pos_ += std::min(n, size()); }

private:
    std::vector<std::uint8_t>& held_;
    Bytes data_;
    std::size_t pos_ = 0;
    bool using_held_ = false;
};

// A scale of 0 would turn all times into 0, so it is replaced by 1,000,000 nanoseconds, which
// makes one tick a millisecond.
ClusterWalker::ClusterWalker(const SubtitlePlan& plan)
    : text_tracks_(plan.text_tracks),
      decodings_(plan.decodings),
      timecode_scale_(plan.timecode_scale ? plan.timecode_scale : 1'000'000) {}

// The frame as the codec wrote it: decoded when the track's frames are
// encoded, nothing when that fails (a cue is better missing than garbled).
std::optional<Bytes> ClusterWalker::decoded_frame(std::uint64_t track, Bytes frame) {
    const auto it = decodings_.find(track);
    if (it == decodings_.end() || it->second.stages.empty()) return frame;
    auto out = decode_frame(it->second, frame, kMaxFrame);
    if (!out) return std::nullopt;
    // The returned view points into this member and is valid until the next decoded frame, so both
    // callers turn it into text at once. An undecoded frame is returned as a view of the caller's
    // own bytes.
    decoded_ = std::move(*out);
    return Bytes(decoded_);
}

// A null result means the track is not wanted. Otherwise the flag tells whether its frames are ASS
// lines (true) or plain text (false), so test the pointer before the value.
const bool* ClusterWalker::track_flag(std::uint64_t track) const {
    const auto it = text_tracks_.find(track);
    return it == text_tracks_.end() ? nullptr : &it->second;
}

// Must be called for all bytes passed inside a Cluster, whether read or skipped, since the
// remaining count decides where the Cluster ends. It stops at 0 when a child claims more than its
// Cluster has left.
void ClusterWalker::consumed_in_cluster(std::uint64_t n) {
    if (cluster_size_known_) cluster_remaining_ -= std::min(n, cluster_remaining_);
}

// The scale is in nanoseconds per tick: 3000 ticks at 500,000 give 1500 ms. The product can exceed
// 64 bits, hence the wider type, and a result that does not fit is capped.
std::uint64_t ClusterWalker::ticks_to_ms(std::uint64_t ticks) const {
    __extension__ using u128 = unsigned __int128;
    const u128 ms = static_cast<u128>(ticks) * timecode_scale_ / 1'000'000u;
    return ms > UINT64_MAX ? UINT64_MAX : static_cast<std::uint64_t>(ms);
}

namespace {

// Adds a block's signed offset to its Cluster's time: 1000 and -40 give 960, while 10 and -40
// would be negative and give 0. On overflow the sum is held at the limit on the Cluster's side.
std::uint64_t block_time(std::int64_t cluster, std::int16_t offset) {
    std::int64_t t;
    if (__builtin_add_overflow(cluster, static_cast<std::int64_t>(offset), &t)) t = cluster < 0 ? INT64_MIN : INT64_MAX;
    return t < 0 ? 0 : static_cast<std::uint64_t>(t);
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// A Block or SimpleBlock header: track number (size-style), 16-bit offset, flags.
struct BlockHeader {
    std::uint64_t track;
    std::int16_t offset;
    std::uint8_t flags;
    std::size_t length;
};

// The track number has a length of its own, so the fixed three bytes are located after it; a
// one-byte track number makes a header of 4. Nothing is returned when the bytes are too few.
std::optional<BlockHeader> read_block_header(Bytes b) {
    EbmlField track{};
    if (read_element_size(b, track) != FieldStatus::ok) return std::nullopt;
    if (b.size() < track.length + 3) return std::nullopt;
    const auto hi = b[track.length], lo = b[track.length + 1];
    // The two bytes form a signed big-endian number: FF D8 is -40.
    const auto offset = static_cast<std::int16_t>(static_cast<std::uint16_t>((hi << 8) | lo));
    return BlockHeader{track.value, offset, b[track.length + 2], track.length + 3};
}

constexpr std::array<std::uint8_t, 4> kClusterIdBytes{0x1F, 0x43, 0xB6, 0x75};

}  // namespace

// Looks for the next believable Cluster. True leaves the cursor at its first child with the
// Cluster state reset; false means more bytes are needed, and a candidate still undecided stays in
// the cursor to be tested again.
bool ClusterWalker::search(Cursor& c) {
    for (;;) {
        if (c.size() < 4) return false;
        const Bytes data = c.rest();
        const auto it = std::search(data.begin(), data.end(), kClusterIdBytes.begin(), kClusterIdBytes.end());
        if (it == data.end()) {
            // The last three bytes may be the start of an ID whose remainder comes with the next
            // chunk.
            c.drop(c.size() - 3);
            return false;
        }
        const auto i = static_cast<std::size_t>(it - data.begin());
        c.drop(i);
        const Bytes cand = c.rest();
        // The four ID bytes can also occur by chance inside video or audio data. A candidate
        // therefore needs a readable size, no larger than the maximum if known, and a first child
        // of an accepted kind.
        EbmlField size{}, child{};
        const auto ss = read_element_size(cand.subspan(4), size);
        bool reject = false;
        if (ss == FieldStatus::unreadable) {
            reject = true;
        } else if (ss == FieldStatus::incomplete) {
            return false;
        } else if (size.known && size.value > kMaxClusterSize) {
            reject = true;
        } else {
            const auto cs = read_element_id(cand.subspan(4 + size.length), child);
            if (cs == FieldStatus::incomplete) return false;
            reject = cs == FieldStatus::unreadable || !is_accepted_cluster_child(child.value);
        }
        if (reject) {
            // Moves on by a single byte, so that a real Cluster ID inside the rejected bytes is
            // still found.
            c.drop(1);
            continue;
        }
        // The child's ID was just looked at and stays in place for feed to read.
        c.drop(4 + size.length);
        cluster_size_known_ = size.known;
        cluster_remaining_ = size.value;
        // Blocks that come before the Cluster's own time element are placed relative to 0, not to
        // the previous Cluster.
        cluster_timecode_ = 0;
        resync_ = false;
        return true;
    }
}

// For bytes the caller leaves out instead of feeding. They still count towards the Cluster's size,
// and the amount is held to what may be skipped, so wanted bytes cannot be lost.
void ClusterWalker::skip(std::uint64_t n) {
    n = std::min(n, skippable());
    skip_ -= n;
    consumed_in_cluster(n);
}

void ClusterWalker::feed(Bytes chunk, std::vector<SubtitleCue>& out) {
    // A skip is left over only when a feed ran out of bytes, so the held buffer is empty and this
    // chunk starts inside the skipped part. Taking it off before the cursor exists keeps those
    // bytes from being copied.
    if (skip_ > 0) {
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, chunk.size()));
        chunk = chunk.subspan(n);
        skip_ -= n;
        consumed_in_cluster(n);
        if (chunk.empty()) return;
    }
    Cursor c(buffer_, chunk);
    // Discards n bytes now and the rest of `total` later.
    auto skip_element = [&](std::uint64_t total) {
        const auto now = static_cast<std::size_t>(std::min<std::uint64_t>(total, c.size()));
        c.drop(now);
        consumed_in_cluster(now);
        skip_ = total - now;
    };
    // Each pass settles one thing: a skip, a gathered block, a search or one child element. The
    // loop returns when the bytes at hand are not enough, and the cursor keeps the rest.
    for (;;) {
        if (skip_ > 0) {
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, c.size()));
            c.drop(n);
            skip_ -= n;
            consumed_in_cluster(n);
            if (skip_ > 0) return;
        }
        // The payload is gathered over as many feeds as it takes, and the cursor is emptied along
        // the way, so the held buffer does not grow with it.
        if (pending_.kind != PendingKind::none) {
            const auto want = pending_.expected - pending_.data.size();
            const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(want, c.size()));
            const Bytes part = c.rest().first(n);
            pending_.data.insert(pending_.data.end(), part.begin(), part.end());
            c.drop(n);
            consumed_in_cluster(n);
            // An expected length of 0 passes at once, so an empty block is finished without
            // waiting for another byte.
            if (pending_.data.size() < pending_.expected) return;
            if (pending_.kind == PendingKind::block_group)
                finish_block_group(out);
            else
                finish_simple_block(out);
            pending_ = Pending{};
            continue;
        }
        if (resync_) {
            if (!search(c)) return;
            continue;
        }
        // What follows a finished Cluster may be another Cluster or some other element; the search
        // handles both.
        if (cluster_size_known_ && cluster_remaining_ == 0) {
            resync_ = true;
            continue;
        }
        const Bytes data = c.rest();
        EbmlField id{}, size{};
        auto st = read_element_id(data, id);
        if (st == FieldStatus::ok) st = read_element_size(data.subspan(id.length), size);
        // Nothing has been dropped yet, so the next feed reads this header again from its first
        // byte.
        if (st == FieldStatus::incomplete) return;
        if (st == FieldStatus::unreadable) {
            // A zero ID or size byte cannot start an element: look for the next
            // Cluster instead of waiting for bytes that cannot help.
            resync_ = true;
            continue;
        }
        // A Cluster of unknown size ends at the first element that cannot be its child. That
        // element is not consumed, as it may be the very Cluster the search is to find.
        if (!cluster_size_known_ && !is_accepted_cluster_child(id.value)) {
            resync_ = true;
            continue;
        }
        const std::size_t header = id.length + size.length;
        // Without a size there is no way to tell where this child ends, so its header is dropped
        // and the next Cluster is looked for.
        if (!size.known) {
            c.drop(header);
            consumed_in_cluster(header);
            resync_ = true;
            continue;
        }
        const Bytes payload = data.subspan(header);
        switch (id.value) {
            case mkv_id::kBlockGroup: {
                // A peek at the start of the group shows its track before the group is gathered.
                // When the Block comes first, 32 bytes are enough for its one-byte ID, a size and
                // a track number of up to 8 bytes each, and 3 more header bytes: 20 in all.
                const auto look = static_cast<std::size_t>(std::min<std::uint64_t>(size.value, 32));
                if (payload.size() < look) return;
                const Bytes head = payload.first(look);
                // Set only when the peek clearly shows an unwanted track. If the Block is not the
                // first child or cannot be read, the group is gathered and finish_block_group
                // decides.
                bool other_track = false;
                EbmlField cid{}, csize{};
                if (read_element_id(head, cid) == FieldStatus::ok && cid.value == mkv_id::kBlock &&
                    read_element_size(head.subspan(cid.length), csize) == FieldStatus::ok && csize.known) {
                    if (const auto bh = read_block_header(head.subspan(cid.length + csize.length)))
                        other_track = track_flag(bh->track) == nullptr;
                }
                if (other_track) {
                    skip_element(header + size.value);
                } else {
                    c.drop(header);
                    consumed_in_cluster(header);
                    // The limit bounds how much memory one group can claim; a larger one is passed
                    // over like an unwanted track.
                    if (size.value <= kMaxBlockGroup) {
                        pending_.kind = PendingKind::block_group;
                        pending_.expected = size.value;
                        pending_.data.reserve(static_cast<std::size_t>(size.value));
                    } else {
                        skip_element(size.value);
                    }
                }
                break;
            }
            case mkv_id::kSimpleBlock: {
                // 11 is the longest possible block header: a track number of 8 bytes, 2 for the
                // offset and 1 for the flags.
                const auto look = static_cast<std::size_t>(std::min<std::uint64_t>(size.value, 11));
                if (payload.size() < look) return;
                const auto bh = size.value == 0 ? std::nullopt : read_block_header(payload.first(look));
                if (!bh) {
                    skip_element(header + size.value);
                    break;
                }
                c.drop(header + bh->length);
                consumed_in_cluster(header + bh->length);
                // Cannot wrap, since the header was read from no more than size.value bytes.
                const std::uint64_t frame = size.value - bh->length;
                const bool* ass = track_flag(bh->track);
                // The two flag bits under 0x06 mark lacing, where one block holds several frames.
                // Such blocks are skipped, because the payload is treated as a single frame.
                if (ass && frame <= kMaxFrame && (bh->flags & 0x06) == 0) {
                    pending_.kind = PendingKind::simple_block;
                    pending_.expected = frame;
                    pending_.track = bh->track;
                    pending_.time = block_time(cluster_timecode_, bh->offset);
                    pending_.ass = *ass;
                    pending_.data.reserve(static_cast<std::size_t>(frame));
                } else {
                    skip_element(frame);
                }
                break;
            }
            case mkv_id::kTimecode: {
                // A number this long is not waited for; the element is skipped and the Cluster
                // keeps the time it had.
                if (size.value > 16) {
                    skip_element(header + size.value);
                    break;
                }
                const auto len = static_cast<std::size_t>(size.value);
                if (payload.size() < len) return;
                // Later blocks of this Cluster add their offsets to this value, so it is stored as
                // soon as it has been read whole.
                cluster_timecode_ = static_cast<std::int64_t>(read_unsigned(payload.first(len)));
                c.drop(header + len);
                consumed_in_cluster(header + len);
                break;
            }
            default:
                // Elements that carry no text are passed over whole. In a Cluster of known size
                // this includes IDs outside the accepted list.
                skip_element(header + size.value);
                break;
        }
    }
}

// Goes through the entire group before making a cue, because the duration may stand before or
// after the Block. Of several readable Blocks the last one is used.
void ClusterWalker::finish_block_group(std::vector<SubtitleCue>& out) {
    const Bytes group(pending_.data);
    std::optional<std::uint64_t> duration;
    std::optional<BlockHeader> block;
    Bytes frame;
    std::size_t pos = 0;
    while (pos < group.size()) {
        const auto el = element_at(group, pos);
        if (!el) break;
        const Bytes payload = group.subspan(el->payload, el->end - el->payload);
        if (el->id == mkv_id::kBlockDuration) {
            duration = read_unsigned(payload);
        } else if (el->id == mkv_id::kBlock) {
            if (const auto bh = read_block_header(payload)) {
                block = bh;
                frame = payload.subspan(bh->length);
            }
        }
        pos = el->end;
    }
    // Laced blocks are left out here as in feed; this path has to test it itself, since the peek
    // there looks at the track alone.
    if (!block || (block->flags & 0x06) != 0) return;
    const bool* ass = track_flag(block->track);
    if (!ass) return;
    const auto decoded = decoded_frame(block->track, frame);
    if (!decoded) return;
    auto text = ssa_dialogue_to_text(*decoded, *ass);
    if (!text) return;
    const std::uint64_t start = ticks_to_ms(block_time(cluster_timecode_, block->offset));
    // The duration is in ticks like the start time, whereas the default used without one is
    // already in milliseconds. The sum is capped instead of wrapping to an end before the start.
    const std::uint64_t end = saturating_add(start, duration ? ticks_to_ms(*duration) : kDefaultDurationMs);
    out.push_back(SubtitleCue{std::move(*text), block->track, start, end});
}

// A SimpleBlock has no duration element, so its cue lasts the default time. Track, time and text
// kind were stored when its header was read.
void ClusterWalker::finish_simple_block(std::vector<SubtitleCue>& out) {
    const auto decoded = decoded_frame(pending_.track, pending_.data);
    if (!decoded) return;
    auto text = ssa_dialogue_to_text(*decoded, pending_.ass);
    if (!text) return;
    const std::uint64_t start = ticks_to_ms(pending_.time);
    out.push_back(SubtitleCue{std::move(*text), pending_.track, start, saturating_add(start, kDefaultDurationMs)});
}

// ---------------------------------------------------------------------------
// Extractor

SubtitleExtractor::SubtitleExtractor(std::shared_ptr<const SubtitlePlanCell> plan) : plan_(std::move(plan)) {
    // There are three starting states: without a plan the bytes are held, with a plan that names
    // no text tracks the extractor is switched off for good, and otherwise the walker starts at
    // once.
    const SubtitlePlan* p = plan_ ? plan_->get() : nullptr;
    if (!p) {
        pre_arm_.emplace();
    } else if (p->text_tracks.empty()) {
        disabled_ = true;
    } else {
        walker_.emplace(*p);
    }
}

std::vector<SubtitleCue> SubtitleExtractor::feed(Bytes chunk) {
    std::vector<SubtitleCue> out;
    if (disabled_) return out;
    if (!walker_) {
        const SubtitlePlan* p = plan_ ? plan_->get() : nullptr;
        if (!p) {
            if (pre_arm_) {
                pre_arm_->insert(pre_arm_->end(), chunk.begin(), chunk.end());
                // Past the limit the held bytes are given up and nothing more is held. If a plan
                // still arrives, the walker begins with the chunk of that moment, and cues from
                // before it are lost.
                if (pre_arm_->size() > kMaxPreArm) pre_arm_.reset();
            }
            return out;
        }
        if (p->text_tracks.empty()) {
            disabled_ = true;
            pre_arm_.reset();
            return out;
        }
        walker_.emplace(*p);
    }
    if (pre_arm_) {
        // The held bytes go through the walker before the current chunk, which keeps the stream in
        // order and gives the cues from before the plan arrived.
        auto held = std::move(*pre_arm_);
        pre_arm_.reset();
        if (!held.empty()) walker_->feed(held, out);
    }
    walker_->feed(chunk, out);
    return out;
}

std::uint64_t SubtitleExtractor::skippable() const {
    // A switched-off extractor needs no bytes at all, so the caller may leave out any number of
    // them.
    if (disabled_) return UINT64_MAX;
    // Without a walker each byte still matters, as it may have to be held for the plan.
    if (!walker_ || pre_arm_) return 0;
    return walker_->skippable();
}

void SubtitleExtractor::skip(std::uint64_t n) {
    // Nothing needs counting when switched off, and in the other two cases skippable() allowed no
    // skip in the first place.
    if (disabled_ || !walker_ || pre_arm_) return;
    walker_->skip(n);
}

}  // namespace tolva::vod_proxy
