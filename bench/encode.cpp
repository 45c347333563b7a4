// The BPS maker (src/encode.cpp) beside a reference that finds every longest
// match: a suffix array over the source and the target finds, for each
// target position, the longest match anywhere in the source or earlier in
// the target, and the reference takes it greedily where it is longer than
// what it costs, the same run from the same place (SourceRead) first where
// that is as long. Both are applied back and checked. On synthetic pairs
// shaped like hacks of a 3 MiB image; bench/encode builds and runs this.
//   encode [DIR]   with DIR, each pair's source and target are also written there

#include "encode.h"
#include "patch.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A xorshift generator: the same seed yields the same numbers on every run, so the pairs can be
// compared between runs. The state must not be zero, because zero shifted and xored stays zero.
struct Random {
    uint64_t state;
    uint32_t Next()
    {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        // Bits 11 to 42 of the state, the lowest eleven dropped.
        return static_cast<uint32_t>(state >> 11);
    }
    // The result is in 0 to n - 1. A zero n would divide by zero, so callers must keep the ranges
    // they pass nonempty.
    size_t Below(size_t n) { return Next() % n; }
};

// A game's vocabulary: 2,000 words of one to four syllables, the first ones
// far the most used, as in any text.
struct Vocabulary {
    std::vector<std::string> words;
    // The generator is taken by value, so building the list does not advance the caller's copy.
    explicit Vocabulary(Random r)
    {
        const char* const syllables[] = {"a", "to", "ne", "ss", "pa", "ul", "on", "ett", "ka", "ri", "mo", "th",
                                         "er", "in", "go", "ba", "st", "ow", "el", "ly", "ch", "ie", "de", "su"};
        for (int i = 0; i < 2000; ++i) {
            std::string word;
            for (size_t n = 1 + r.Below(4); n-- > 0;)
                word += syllables[r.Below(24)];
            words.push_back(word);
        }
    }
    const std::string& Pick(Random& r) const
    {
        // The smallest of three draws: a skewed spread over the list.
        const size_t a = r.Below(words.size()), b = r.Below(words.size()), c = r.Below(words.size());
        return words[std::min(a, std::min(b, c))];
    }
};
// Built before main runs and from a seed of its own, so the vocabulary stays the same whatever
// main's generator draws.
const Vocabulary Words{Random{12345}};

// An image shaped like a cartridge's: code (bytes of a skewed spread),
// text (words of a small vocabulary, a control code between), tiles
// (32-byte patterns repeated with changes), tables of small records, fill.
Bytes Image(size_t size, Random& r)
{
    Bytes image;
    image.reserve(size);
    while (image.size() < size) {
        // Each block is 2,048 to 32,047 bytes. The last one usually passes the wanted size, and
        // the resize at the end cuts it.
        const size_t block = 2048 + r.Below(30000);
        // Ten equal draws set the mixture: four for code, two for text, two for tiles, one for
        // tables and one for fill.
        switch (r.Below(10)) {
        case 0: case 1: case 2: case 3:
            for (size_t i = 0; i < block; ++i) {
                const uint32_t x = r.Next();
                // Three bytes in four keep only six bits, 0 to 63; the fourth may be anything.
                image.push_back(static_cast<uint8_t>((x & 3) != 0 ? (x >> 8) & 0x3F : x >> 16));
            }
            break;
        case 4: case 5:
            // The length is tested only between words, so a text block may end a few bytes past
            // its size.
            for (size_t i = 0; i < block;) {
                for (const char c : Words.Pick(r)) {
                    image.push_back(static_cast<uint8_t>(c + 0x30));
                    ++i;
                }
                // 0x50 is a space (0x20) moved up by 0x30 like the letters; about one gap in eight
                // is 0x03 instead.
                image.push_back(r.Below(8) == 0 ? 0x03 : 0x50);
                ++i;
            }
            break;
        case 6: case 7: {
            uint8_t tile[32];
            for (uint8_t& b : tile)
                b = static_cast<uint8_t>(r.Next());
            for (size_t i = 0; i < block; i += 32) {
                // One byte changes per repeat and the change stays, so each tile differs from the
                // one before in at most one place: many matches 32 bytes back, all of them short.
                tile[r.Below(32)] = static_cast<uint8_t>(r.Next());
                image.insert(image.end(), tile, tile + 32);
            }
            break;
        }
        case 8:
            for (size_t i = 0; i < block; i += 8) {
                const uint32_t x = r.Next();
                // The first two bytes count the records, low byte first: at i = 2056 the record is
                // number 257, stored as 1, 1.
                const uint8_t record[8] = {static_cast<uint8_t>(i >> 3), static_cast<uint8_t>(i >> 11), 0,
                                           static_cast<uint8_t>(x & 15), static_cast<uint8_t>(x >> 8 & 7), 0, 0x10, 0};
                image.insert(image.end(), record, record + 8);
            }
            break;
        default:
            image.insert(image.end(), block, r.Below(2) != 0 ? 0x00 : 0xFF);
        }
    }
    image.resize(size);
    return image;
}

// Overwrites short stretches with random bytes, the size unchanged. end must be over 64 and no
// more than the image's size; a start is at most end - 65 and a stretch at most 48 bytes, so none
// reaches end.
void Edits(Bytes& image, size_t count, size_t end, Random& r)
{
    for (size_t i = 0; i < count; ++i) {
        const size_t at = r.Below(end - 64);
        const size_t n = 1 + r.Below(48);
        for (size_t k = 0; k < n; ++k)
            image[at + k] = static_cast<uint8_t>(r.Next());
    }
}

// Blocks cut out and put back elsewhere, the bytes between shifting.
void Moves(Bytes& image, size_t count, Random& r)
{
    for (size_t i = 0; i < count; ++i) {
        // 4,096 to 64,095 bytes; the image must be longer than that, or the next subtraction
        // wraps.
        const size_t n = 4096 + r.Below(60000);
        const size_t from = r.Below(image.size() - n);
        Bytes block(image.begin() + static_cast<long>(from), image.begin() + static_cast<long>(from + n));
        image.erase(image.begin() + static_cast<long>(from), image.begin() + static_cast<long>(from + n));
        // Drawn after the erase, so it is a place in the shortened image. The insert then restores
        // the full size.
        const size_t to = r.Below(image.size());
        image.insert(image.begin() + static_cast<long>(to), block.begin(), block.end());
    }
}

// Text rewritten: words swapped for others of other lengths, in place in
// blocks that keep their size.
void Rewrite(Bytes& image, size_t count, Random& r)
{
    for (size_t i = 0; i < count; ++i) {
        const size_t n = 256 + r.Below(4096);
        const size_t at = r.Below(image.size() - n);
        std::string text;
        // The text may run past n by part of a word; only its first n bytes are used, so the last
        // word can be cut.
        while (text.size() < n) {
            text += Words.Pick(r);
            text += ' ';
        }
        for (size_t k = 0; k < n; ++k)
            image[at + k] = static_cast<uint8_t>(text[k] == ' ' ? 0x50 : text[k] + 0x30);
    }
}

// 1 MiB more: pieces of the image moved there, new code, fill.
void Expand(Bytes& image, Random& r)
{
    const size_t start = image.size();
    const size_t end = start + (1u << 20);
    // Seeded from r's state without advancing r, so the new code has its own stream of numbers.
    Random fresh{r.state * 3 + 1};
    const Bytes added = Image(end - start, fresh);
    while (image.size() < end) {
        // The last piece is trimmed so that the image ends at exactly 1 MiB more.
        const size_t n = std::min(end - image.size(), 4096 + r.Below(30000));
        switch (r.Below(3)) {
        case 0: {
            // Only the image as it was before growing is copied from, never the pieces added here.
            const size_t from = r.Below(start - n);
            image.insert(image.end(), image.begin() + static_cast<long>(from), image.begin() + static_cast<long>(from + n));
            break;
        }
        case 1:
            // The piece sits at the same offset in added as in the new area, so its end cannot
            // pass added's 1 MiB.
            image.insert(image.end(), added.begin() + static_cast<long>(image.size() - start),
                         added.begin() + static_cast<long>(image.size() - start + n));
            break;
        default:
            image.insert(image.end(), n, 0x00);
        }
    }
}

// Reference: the suffix array by prefix doubling with radix sorts, over the
// source, a separator, the target and an end, as symbols 0..257.
std::vector<uint32_t> SuffixArray(const std::vector<uint32_t>& text)
{
    // Needs at least one symbol, none above 257. The first ranks are the symbols themselves, which
    // is why the counts have room for 258 values even when the text is shorter.
    const size_t n = text.size();
    std::vector<uint32_t> sa(n), rank(n), next(n), count(std::max<size_t>(n, 258) + 1);
    for (size_t i = 0; i < n; ++i)
        rank[i] = text[i];
    std::vector<uint32_t> by(n);
    // Each round joins the order of k symbols to that of the k after them, giving the order of 2k:
    // the round with k = 4 sorts by 8.
    for (size_t k = 1;; k <<= 1) {
        const size_t ranks = std::max<size_t>(n, 258) + 1;
        // The rank k places on, plus one, so that 0 is left for suffixes that end before there; a
        // shorter suffix thus sorts before a longer one it begins.
        auto key2 = [&](size_t i) { return i + k < n ? rank[i + k] + 1 : 0u; };
        // By the second key, then stably by the first.
        std::fill(count.begin(), count.begin() + static_cast<long>(ranks), 0);
        for (size_t i = 0; i < n; ++i)
            ++count[key2(i)];
        for (size_t i = 1; i < ranks; ++i)
            count[i] += count[i - 1];
        for (size_t i = n; i-- > 0;)
            by[--count[key2(i)]] = static_cast<uint32_t>(i);
        std::fill(count.begin(), count.begin() + static_cast<long>(ranks), 0);
        for (size_t i = 0; i < n; ++i)
            ++count[rank[i]];
        for (size_t i = 1; i < ranks; ++i)
            count[i] += count[i - 1];
        // Walking by from its end while the counts fall keeps suffixes with equal first keys in
        // the order of their second.
        for (size_t j = n; j-- > 0;)
            sa[--count[rank[by[j]]]] = by[j];
        next[sa[0]] = 0;
        for (size_t j = 1; j < n; ++j) {
            // Both keys must be equal for two suffixes to share a rank. This reads the old ranks,
            // so the new ones go to next and are swapped in only after the loop.
            const bool same = rank[sa[j]] == rank[sa[j - 1]] && key2(sa[j]) == key2(sa[j - 1]);
            next[sa[j]] = next[sa[j - 1]] + (same ? 0 : 1);
        }
        rank.swap(next);
        // Ranks rise by at most one per row, so a last rank of n - 1 means that all differ and the
        // order is final.
        if (rank[sa[n - 1]] == n - 1)
            break;
    }
    return sa;
}

// The bytes Number writes for a value, with the same decrement: 127 takes one, 128 to 16,511 take
// two, 16,512 takes three.
unsigned NumberSize(uint64_t value)
{
    unsigned n = 1;
    for (value >>= 7; value != 0; value >>= 7) {
        --value;
        ++n;
    }
    return n;
}

// Seven bits a byte, low first, the top bit marking the last. 300 gives 0x2C and leaves 2, lowered
// to 1, which gives 0x81.
void Number(Bytes& out, uint64_t value)
{
    for (;;) {
        const auto low = static_cast<uint8_t>(value & 0x7F);
        value >>= 7;
        if (value == 0) {
            out.push_back(static_cast<uint8_t>(0x80 | low));
            return;
        }
        out.push_back(low);
        // Having a further byte already says that the rest is not zero, so one is taken off and no
        // value has two spellings.
        --value;
    }
}

void Le32(Bytes& out, uint32_t v)
{
    for (int s = 0; s < 32; s += 8)
        out.push_back(static_cast<uint8_t>(v >> s));
}

// A signed distance with the sign in the lowest bit: from 100 with the last copy ended at 160 is
// 60 back, 60 * 2 + 1 = 121. Comparing first keeps the unsigned subtraction from wrapping.
uint64_t Step(size_t from, size_t at) { return from >= at ? uint64_t{from - at} << 1 : (uint64_t{at - from} << 1) | 1; }

Bytes ReferenceBps(const Bytes& source, const Bytes& target)
{
    const size_t n = source.size();
    const size_t m = target.size();
    std::vector<uint32_t> text;
    text.reserve(n + m + 2);
    text.insert(text.end(), source.begin(), source.end());
    // 256 and 257 are no byte's value and occur once each, so no match runs through them. Target
    // position p stands at n + 1 + p in the text.
    text.push_back(256);
    text.insert(text.end(), target.begin(), target.end());
    text.push_back(257);
    const size_t total = text.size();
    const std::vector<uint32_t> sa = SuffixArray(text);
    std::vector<uint32_t> inverse(total), lcp(total);
    for (size_t i = 0; i < total; ++i)
        inverse[sa[i]] = static_cast<uint32_t>(i);
    // Kasai's: lcp[k] between sa[k - 1] and sa[k].
    for (size_t i = 0, h = 0; i < total; ++i) {
        // The first row has no row before it to compare with, so its lcp stays 0 and the count
        // starts again.
        if (inverse[i] == 0) {
            h = 0;
            continue;
        }
        const size_t j = sa[inverse[i] - 1];
        while (i + h < total && j + h < total && text[i + h] == text[j + h])
            ++h;
        lcp[inverse[i]] = static_cast<uint32_t>(h);
        // The next suffix drops one leading symbol, so it shares at least h - 1 with its
        // neighbour. Starting there rather than at 0 keeps the whole walk linear.
        if (h > 0)
            --h;
    }
    // The longest previous factor of each position: the nearest suffix
    // earlier in the text on either side in the array, with the least lcp
    // between (the separator keeps source matches inside the source).
    std::vector<uint32_t> bestLength(total, 0), bestFrom(total, 0);
    // A row of the array, and the least lcp from it to the entry above it, or to the current row
    // if it is on top.
    struct Entry {
        uint32_t index;
        uint32_t h;
    };
    std::vector<Entry> stack;
    for (int pass = 0; pass < 2; ++pass) {
        stack.clear();
        for (size_t step = 0; step < total; ++step) {
            // The first pass finds neighbours in the rows before, the second those after, where
            // the link to the row just visited is lcp[k + 1].
            const size_t k = pass == 0 ? step : total - 1 - step;
            if (!stack.empty()) {
                const uint32_t link = pass == 0 ? lcp[k] : lcp[k + 1];
                stack.back().h = std::min(stack.back().h, link);
            }
            // An entry later in the text than this suffix cannot be its source, nor is it of use
            // to later rows, for which this one is both nearer and earlier. Its h passes to the
            // entry below, so that one spans the gap.
            while (!stack.empty() && sa[stack.back().index] > sa[k]) {
                const uint32_t h = stack.back().h;
                stack.pop_back();
                if (!stack.empty())
                    stack.back().h = std::min(stack.back().h, h);
            }
            // The top is now the nearest row that starts earlier in the text. Only a strictly
            // longer match replaces one, so a tie keeps the first pass's.
            if (!stack.empty() && stack.back().h > bestLength[sa[k]]) {
                bestLength[sa[k]] = stack.back().h;
                bestFrom[sa[k]] = sa[stack.back().index];
            }
            stack.push_back({static_cast<uint32_t>(k), 0xFFFFFFFFu});
        }
    }

    Bytes out = {'B', 'P', 'S', '1'};
    Number(out, n);
    Number(out, m);
    Number(out, 0);
    // Where the last copy from each side ended, which the offsets are measured from, and the first
    // target byte not yet written to the patch.
    size_t sourceAt = 0, targetAt = 0, literal = 0;
    // Writes the waiting bytes as a TargetRead, or nothing if there are none. Five bytes give (4
    // << 2) | 1 = 17, stored as 0x91. It leaves literal alone; the caller moves it past the match.
    auto flush = [&](size_t to) {
        if (to > literal) {
            Number(out, (uint64_t{to - literal - 1} << 2) | 1);
            out.insert(out.end(), target.begin() + static_cast<long>(literal), target.begin() + static_cast<long>(to));
        }
    };
    for (size_t at = 0; at < m;) {
        size_t run = 0;
        while (at + run < n && at + run < m && source[at + run] == target[at + run])
            ++run;
        const size_t length = bestLength[n + 1 + at];
        const size_t from = bestFrom[n + 1 + at];
        // A SourceRead has no offset to pay for, so it wins ties and two bytes are already enough:
        // 2 against a cost of 1. With run at 0 the subtraction wraps, but 0 is never above a size.
        if (run >= length && run > NumberSize((run - 1) << 2)) {
            flush(at);
            Number(out, uint64_t{run - 1} << 2);
            at += run;
            literal = at;
            continue;
        }
        // Text positions below n are source bytes; the others lose the source and the separator to
        // become target positions.
        const bool fromSource = from < n;
        const size_t place = fromSource ? from : from - n - 1;
        const uint64_t step = fromSource ? Step(place, sourceAt) : Step(place, targetAt);
        // The 3 stands for either copy: sizes change only at multiples of 128, so the two action
        // bits cannot alter the count.
        if (length > NumberSize(((length - 1) << 2) | 3) + NumberSize(step)) {
            flush(at);
            Number(out, (uint64_t{length - 1} << 2) | (fromSource ? 2 : 3));
            Number(out, step);
            (fromSource ? sourceAt : targetAt) = place + length;
            at += length;
            literal = at;
            continue;
        }
        // Nothing pays here, so the byte waits between literal and at for the next flush.
        ++at;
    }
    flush(m);
    // The order matters: the last checksum covers everything before it, the other two included.
    Le32(out, Crc32(source.data(), n));
    Le32(out, Crc32(target.data(), m));
    Le32(out, Crc32(out.data(), out.size()));
    return out;
}

bool Gives(const Bytes& source, const uint8_t* patch, size_t size, const Bytes& target)
{
    PatchResult r = ApplyPatch(source.data(), source.size(), patch, size);
    // The sizes are compared before the bytes, so memcmp never reads past the shorter one. The
    // result is freed only after this, as the comparison reads its memory.
    const bool same = r.error == PatchError::None && r.targetSize == target.size() &&
                      memcmp(r.target, target.data(), target.size()) == 0;
    FreePatchResult(r);
    return same;
}

double Seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void Write(const std::string& path, const Bytes& bytes)
{
    FILE* f = fopen(path.c_str(), "wb");
    // fclose is checked too, since buffered bytes may fail to reach the disk only then.
    if (f == nullptr || fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || fclose(f) != 0) {
        fprintf(stderr, "encode: cannot write %s\n", path.c_str());
        exit(1);
    }
}

} // namespace

int main(int argc, char** argv)
{
    // One generator runs through all the pairs in turn, so a change to what one draws changes
    // every pair after it.
    Random r{0x9E3779B97F4A7C15ull};
    const Bytes clean = Image(3u << 20, r);
    struct Pair {
        const char* name;
        Bytes target;
    };
    std::vector<Pair> pairs;
    {
        Bytes t = clean;
        Edits(t, 800, t.size(), r);
        pairs.push_back({"edits spread over the image", t});
    }
    {
        Bytes t = clean;
        Moves(t, 24, r);
        Edits(t, 200, t.size(), r);
        pairs.push_back({"blocks moved", t});
    }
    {
        Bytes t = clean;
        Rewrite(t, 300, r);
        pairs.push_back({"text rewritten", t});
    }
    {
        Bytes t = clean;
        Expand(t, r);
        // The edits stay in the first 3 MiB, leaving the added part as Expand made it.
        Edits(t, 300, 3u << 20, r);
        pairs.push_back({"1 MiB expansion", t});
    }
    {
        Bytes t = clean;
        Moves(t, 12, r);
        Rewrite(t, 150, r);
        Edits(t, 400, t.size(), r);
        // Expanded last, so the pieces it copies already carry the moves, rewrites and edits.
        Expand(t, r);
        pairs.push_back({"all of these, 4 MiB", t});
    }
    {
        Bytes t(clean.begin(), clean.begin() + (2u << 20));
        Edits(t, 200, t.size(), r);
        pairs.push_back({"cut to 2 MiB", t});
    }

    printf("| pair | target, bytes | BPS, bytes | reference, bytes | BPS / reference | BPS time, s | reference time, s |\n");
    printf("|---|---|---|---|---|---|---|\n");
    int status = 0;
    int index = 0;
    for (const Pair& pair : pairs) {
        if (argc > 1) {
            // Names such as "DIR/0 edits spread over the image.source". The directory must exist,
            // as fopen does not create it.
            const std::string stem = std::string(argv[1]) + "/" + std::to_string(index) + " " + pair.name;
            Write(stem + ".source", clean);
            Write(stem + ".target", pair.target);
        }
        ++index;
        // The best of three runs.
        double best = 1e9;
        MakeResult made;
        for (int run = 0; run < 3; ++run) {
            // Frees the run before's patch, outside the timed part; the last run's is kept for the
            // check below.
            FreeMakeResult(made);
            const auto start = std::chrono::steady_clock::now();
            made = MakePatch(MakeFormat::Bps, clean.data(), clean.size(), pair.target.data(), pair.target.size());
            best = std::min(best, Seconds(start));
        }
        const auto start = std::chrono::steady_clock::now();
        const Bytes reference = ReferenceBps(clean, pair.target);
        const double referenceTime = Seconds(start);
        if (made.error != MakeError::None || !Gives(clean, made.patch, made.patchSize, pair.target) ||
            !Gives(clean, reference.data(), reference.size(), pair.target)) {
            // A failure is reported and turns the exit status to 1, but the row is still printed
            // and the other pairs still run.
            fprintf(stderr, "encode: a patch on \"%s\" does not give its target: %s\n", pair.name, made.reason);
            status = 1;
        }
        // The fifth column is the quotient of the sizes: 0.9800 means a patch 2% smaller than the
        // reference's.
        printf("| %s | %zu | %zu | %zu | %.4f | %.3f | %.2f |\n", pair.name, pair.target.size(), made.patchSize,
               reference.size(), static_cast<double>(made.patchSize) / static_cast<double>(reference.size()), best,
               referenceTime);
        // Shows each row as soon as its pair is done, even when the output goes to a pipe or a
        // file.
        fflush(stdout);
        FreeMakeResult(made);
    }
    return status;
}
