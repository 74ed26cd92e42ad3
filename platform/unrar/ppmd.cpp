#include "platform/unrar/ppmd.h"

#include <cstdlib>
#include <cstring>
#include <sys/mman.h>

// PPMd variant H. The model lives in one block of memory: raw text grows up from the start, the
// 12-byte units (contexts and their symbol lists) come down from the end, and when the two meet
// the model starts over, exactly as the coder that wrote the stream did. Links inside the block
// are 32-bit offsets from its start (0 is none), so the layout does not depend on the machine.
//
// Every access stays inside the block whatever the input: the input only picks which symbol
// comes next, and the model is consistent for any sequence of symbols; the range decoder refuses
// totals it cannot divide, so damaged data ends with -1.

namespace quill::rar
{

namespace
{

constexpr unsigned kUnitSize = 12;
constexpr unsigned kIndexCount = 38;
constexpr unsigned kMaxFreq = 124;
constexpr unsigned kIntBits = 7;
constexpr unsigned kPeriodBits = 7;
constexpr unsigned kBinScale = 1u << (kIntBits + kPeriodBits);
constexpr unsigned kMaxOrder = 64;
constexpr uint32_t kMinMemory = 1u << 11;
constexpr uint32_t kMaxMemory = 256u << 20;

// One symbol of a context: its byte, its frequency and where the model goes after it (a context,
// or a position in the raw text before that context exists). Bytes only, so that it may overlay
// any unit.
struct State {
    uint8_t symbol;
    uint8_t freq;
    uint8_t successor[4];
};
static_assert(sizeof(State) == 6);

// A context of one symbol keeps that symbol's State in place of summFreq and stats (from byte 2).
struct Context {
    uint16_t numStats;
    uint16_t summFreq;
    uint32_t stats;
    uint32_t suffix;
};
static_assert(sizeof(Context) == kUnitSize);

// Adaptive escape estimate of the secondary model.
struct See {
    uint16_t summ;
    uint8_t shift;
    uint8_t count;
};

uint32_t successorOf(const State* s)
{
    uint32_t v;
    std::memcpy(&v, s->successor, 4);
    return v;
}

void setSuccessor(State* s, uint32_t v)
{
    std::memcpy(s->successor, &v, 4);
}

State* oneState(Context* c)
{
    return reinterpret_cast<State*>(reinterpret_cast<uint8_t*>(c) + 2);
}

// 8 for symbols from 0x40 up: the model tells text from binary by it.
unsigned highBits(unsigned symbol)
{
    return ((symbol + 0xC0) >> 5) & 8;
}

struct Tables {
    uint8_t indexToUnits[kIndexCount];
    uint8_t unitsToIndex[128];
    uint8_t statsToSeeRow[256];
    uint8_t statsToBinColumn[256];
};

constexpr Tables makeTables()
{
    Tables t {};
    unsigned k = 0;
    for (unsigned i = 0; i < kIndexCount; ++i) {
        // Block sizes in units: 1..4 by one, then by two, three and four.
        unsigned step = i >= 12 ? 4 : (i >> 2) + 1;
        while (step--)
            t.unitsToIndex[k++] = uint8_t(i);
        t.indexToUnits[i] = uint8_t(k);
    }
    t.statsToBinColumn[0] = 0;
    t.statsToBinColumn[1] = 2;
    for (unsigned i = 2; i < 11; ++i)
        t.statsToBinColumn[i] = 4;
    for (unsigned i = 11; i < 256; ++i)
        t.statsToBinColumn[i] = 6;
    unsigned i = 0;
    for (; i < 3; ++i)
        t.statsToSeeRow[i] = uint8_t(i);
    for (unsigned m = i, left = 1; i < 256; ++i) {
        t.statsToSeeRow[i] = uint8_t(m);
        if (--left == 0)
            left = ++m - 2;
    }
    return t;
}

constexpr Tables kTables = makeTables();
constexpr uint8_t kExpEscape[16] = { 25, 14, 9, 7, 5, 5, 4, 4, 4, 3, 3, 3, 2, 2, 2, 2 };
constexpr uint16_t kInitBinEsc[8] = { 0x3CDD, 0x1F3F, 0x59BF, 0x48F3, 0x64A1, 0x5ABC, 0x6632, 0x6051 };

unsigned unitsToIndex(unsigned nu)
{
    return kTables.unitsToIndex[nu - 1];
}

unsigned indexToUnits(unsigned i)
{
    return kTables.indexToUnits[i];
}

// RAR's range decoder (the carry-less one): the count is kept relative to `low`, and the range is
// renormalised while the top bytes of both ends agree or the range fell below 2^15, in which case it
// is cut to the next 2^15 boundary.
class RarRangeDecoder
{
public:
    void start(ByteSource& src)
    {
        src_ = &src;
        low_ = 0;
        range_ = 0xFFFFFFFF;
        code_ = 0;
        for (int i = 0; i < 4; ++i)
            code_ = (code_ << 8) | src.next();
    }

    bool threshold(uint32_t total, uint32_t& count)
    {
        if (total > range_)
            return false;
        range_ /= total;
        count = code_ / range_;
        return true;
    }

    void decode(uint32_t start, uint32_t size)
    {
        start *= range_;
        low_ += start;
        code_ -= start;
        range_ *= size;
        normalize();
    }

    int decodeBit(uint32_t prob0)
    {
        const uint32_t bound = (range_ >> 14) * prob0;
        if (code_ < bound) {
            range_ = bound;
            normalize();
            return 0;
        }
        low_ += bound;
        code_ -= bound;
        range_ = (range_ & ~uint32_t(kBinScale - 1)) - bound;
        normalize();
        return 1;
    }

private:
    static constexpr uint32_t kTop = 1u << 24;
    static constexpr uint32_t kBot = 1u << 15;

    void normalize()
    {
        for (;;) {
            if ((low_ ^ (low_ + range_)) >= kTop) {
                if (range_ >= kBot)
                    return;
                range_ = (0u - low_) & (kBot - 1);
            }
            code_ = (code_ << 8) | src_->next();
            range_ <<= 8;
            low_ <<= 8;
        }
    }

    ByteSource* src_ = nullptr;
    uint32_t low_ = 0, code_ = 0, range_ = 0;
};

// The caller's decoder behind the same calls as RAR's.
struct ForeignRangeDecoder {
    PpmdRangeDecoder& rc;
    bool threshold(uint32_t total, uint32_t& count) { return rc.threshold(total, count); }
    void decode(uint32_t start, uint32_t size) { rc.decode(start, size); }
    int decodeBit(uint32_t prob0) { return rc.decodeBit(prob0); }
};

// The model jumps all over its block: for large models, 2 MiB pages (where the system lends them)
// spare most of the address translation misses, which otherwise cost more than the model's work.
uint8_t* allocateBlock(size_t bytes)
{
    constexpr size_t kHuge = size_t(2) << 20;
    if (bytes < 2 * kHuge)
        return static_cast<uint8_t*>(std::malloc(bytes));
    void* p = std::aligned_alloc(kHuge, (bytes + kHuge - 1) & ~(kHuge - 1));
#ifdef MADV_HUGEPAGE
    if (p)
        madvise(p, (bytes + kHuge - 1) & ~(kHuge - 1), MADV_HUGEPAGE);
#endif
    return static_cast<uint8_t*>(p);
}

} // namespace

class PpmdCore
{
public:
    PpmdCore() = default;
    ~PpmdCore() { std::free(base_); }
    PpmdCore(const PpmdCore&) = delete;
    PpmdCore& operator=(const PpmdCore&) = delete;

    // A fresh model; the block is kept when its size does not change (nothing in it is cleared:
    // the model writes before it reads).
    bool init(unsigned order, uint32_t size)
    {
        if (order < 2 || order > kMaxOrder || size < kMinMemory || size > kMaxMemory)
            return false;
        if (!base_ || size_ != size) {
            release();
            alignOffset_ = (4 - size) & 3;
            base_ = allocateBlock(alignOffset_ + size);
            if (!base_)
                return false;
            size_ = size;
        }
        maxOrder_ = order;
        restart();
        live_ = true;
        return true;
    }

    void release()
    {
        std::free(base_);
        base_ = nullptr;
        size_ = 0;
        live_ = false;
    }

    // Ends the model but keeps its block for the next one of the same size: entries of an archive
    // each start a model, and a block already in place costs neither allocation nor fresh pages.
    void stop() { live_ = false; }

    bool ready() const { return live_; }

    template<class RC> int decodeSymbol(RC& rc);

private:
    // ---- addresses
    uint8_t* at(uint32_t ref) const { return base_ + ref; }
    uint32_t refOf(const void* p) const { return uint32_t(static_cast<const uint8_t*>(p) - base_); }
    Context* context(uint32_t ref) const { return reinterpret_cast<Context*>(base_ + ref); }
    State* statsOf(const Context* c) const { return reinterpret_cast<State*>(base_ + c->stats); }
    Context* suffixOf(const Context* c) const { return context(c->suffix); }

    // Contexts and symbol lists live in the units area; a link that points elsewhere means the
    // model went wrong, and decoding stops rather than read outside the block.
    bool holdsUnits(const void* p, size_t bytes) const
    {
        const uint8_t* b = static_cast<const uint8_t*>(p);
        return b >= unitsStart_ && bytes <= size_t(base_ + alignOffset_ + size_ - b);
    }

    // ---- the unit allocator
    void insertNode(void* node, unsigned index)
    {
        std::memcpy(node, &freeList_[index], 4);
        freeList_[index] = refOf(node);
    }

    void* removeNode(unsigned index)
    {
        uint8_t* node = at(freeList_[index]);
        std::memcpy(&freeList_[index], node, 4);
        return node;
    }

    // Gives back the tail of a block of oldIndex's size once its head serves for newIndex.
    void splitBlock(void* p, unsigned oldIndex, unsigned newIndex)
    {
        const unsigned nu = indexToUnits(oldIndex) - indexToUnits(newIndex);
        uint8_t* rest = static_cast<uint8_t*>(p) + indexToUnits(newIndex) * kUnitSize;
        unsigned i = unitsToIndex(nu);
        if (indexToUnits(i) != nu) {
            const unsigned k = indexToUnits(--i);
            insertNode(rest + k * kUnitSize, nu - k - 1);
        }
        insertNode(rest, i);
    }

    // A free block during gluing: stamp 0 at byte 0 (a context's count or a symbol's frequency is
    // never 0 there), its size in units, the next free block.
    struct Node {
        uint16_t stamp;
        uint16_t nu;
        uint32_t next;
    };
    Node readNode(uint32_t ref) const
    {
        Node n;
        std::memcpy(&n, at(ref), sizeof n);
        return n;
    }
    void writeNode(uint32_t ref, const Node& n) { std::memcpy(at(ref), &n, sizeof n); }

    // Merges neighbouring free blocks and sorts them back into the lists, walking them in the
    // order the format's allocator does (the lists' order decides which block serves next, hence
    // when memory runs out).
    void glueFreeBlocks()
    {
        glueCount_ = 255;
        if (loUnit_ != hiUnit_) {
            const uint16_t guard = 1;
            std::memcpy(loUnit_, &guard, 2);
        }
        uint32_t head = 0;
        for (unsigned i = 0; i < kIndexCount; ++i) {
            uint32_t next = freeList_[i];
            freeList_[i] = 0;
            while (next) {
                const uint32_t ref = next;
                std::memcpy(&next, at(ref), 4);
                writeNode(ref, Node { 0, uint16_t(indexToUnits(i)), head });
                head = ref;
            }
        }
        // Glue: each block swallows the free blocks that follow it, up to 0xFFFF units. A block
        // swallowed before its turn leaves the list (its header may be overwritten while filling).
        uint32_t prev = 0; // 0: the head
        for (uint32_t n = head; n;) {
            Node node = readNode(n);
            const uint32_t self = n;
            n = node.next;
            if (node.nu == 0) {
                if (prev) {
                    Node p = readNode(prev);
                    p.next = n;
                    writeNode(prev, p);
                } else {
                    head = n;
                }
                continue;
            }
            prev = self;
            uint32_t nu = node.nu;
            for (;;) {
                const uint32_t ref2 = self + nu * kUnitSize;
                Node node2 = readNode(ref2);
                nu += node2.nu;
                if (node2.stamp != 0 || nu >= 0x10000)
                    break;
                node.nu = uint16_t(nu);
                node2.nu = 0;
                writeNode(ref2, node2);
            }
            writeNode(self, node);
        }
        // Fill the lists again, in the same walk.
        for (uint32_t n = head; n;) {
            const Node node = readNode(n);
            uint8_t* p = at(n);
            n = node.next;
            unsigned nu = node.nu;
            if (nu == 0)
                continue;
            for (; nu > 128; nu -= 128, p += 128 * kUnitSize)
                insertNode(p, kIndexCount - 1);
            unsigned i = unitsToIndex(nu);
            if (indexToUnits(i) != nu) {
                const unsigned k = indexToUnits(--i);
                insertNode(p + k * kUnitSize, nu - k - 1);
            }
            insertNode(p, i);
        }
    }

    void* allocUnitsRare(unsigned index)
    {
        if (glueCount_ == 0) {
            glueFreeBlocks();
            if (freeList_[index])
                return removeNode(index);
        }
        unsigned i = index;
        do {
            if (++i == kIndexCount) {
                // Last resort: units taken from the top of the text area.
                const uint32_t bytes = indexToUnits(index) * kUnitSize;
                --glueCount_;
                if (uint32_t(unitsStart_ - text_) > bytes) {
                    unitsStart_ -= bytes;
                    return unitsStart_;
                }
                return nullptr;
            }
        } while (!freeList_[i]);
        void* block = removeNode(i);
        splitBlock(block, i, index);
        return block;
    }

    void* allocUnits(unsigned index)
    {
        if (freeList_[index])
            return removeNode(index);
        const uint32_t bytes = indexToUnits(index) * kUnitSize;
        if (uint32_t(hiUnit_ - loUnit_) >= bytes) {
            void* p = loUnit_;
            loUnit_ += bytes;
            return p;
        }
        return allocUnitsRare(index);
    }

    Context* allocContext()
    {
        if (hiUnit_ != loUnit_) {
            hiUnit_ -= kUnitSize;
            return reinterpret_cast<Context*>(hiUnit_);
        }
        if (freeList_[0])
            return static_cast<Context*>(removeNode(0));
        return static_cast<Context*>(allocUnitsRare(0));
    }

    // ---- the model
    void restart()
    {
        std::memset(freeList_, 0, sizeof freeList_);
        text_ = base_ + alignOffset_;
        hiUnit_ = text_ + size_;
        loUnit_ = unitsStart_ = hiUnit_ - size_ / 8 / kUnitSize * 7 * kUnitSize;
        glueCount_ = 0;

        orderFall_ = maxOrder_;
        runLength_ = initRunLength_ = -int32_t(maxOrder_ < 12 ? maxOrder_ : 12) - 1;
        prevSuccess_ = 0;

        hiUnit_ -= kUnitSize;
        Context* root = reinterpret_cast<Context*>(hiUnit_);
        State* s = reinterpret_cast<State*>(loUnit_);
        loUnit_ += 256 / 2 * kUnitSize;
        minContext_ = maxContext_ = root;
        found_ = s;
        root->numStats = 256;
        root->summFreq = 256 + 1;
        root->stats = refOf(s);
        root->suffix = 0;
        for (unsigned i = 0; i < 256; ++i, ++s) {
            s->symbol = uint8_t(i);
            s->freq = 1;
            setSuccessor(s, 0);
        }

        for (unsigned i = 0; i < 128; ++i)
            for (unsigned k = 0; k < 8; ++k) {
                const uint16_t v = uint16_t(kBinScale - kInitBinEsc[k] / (i + 2));
                for (unsigned m = 0; m < 64; m += 8)
                    binSumm_[i][k + m] = v;
            }
        for (unsigned i = 0; i < 25; ++i)
            for (unsigned k = 0; k < 16; ++k) {
                see_[i][k].summ = uint16_t((5 * i + 10) << (kPeriodBits - 4));
                see_[i][k].shift = kPeriodBits - 4;
                see_[i][k].count = 4;
            }
        dummySee_.summ = 0;
        dummySee_.shift = kPeriodBits;
        dummySee_.count = 64;
    }

    // Called when the found symbol's successor is still a text position: makes the contexts of
    // the orders above, each holding that one next symbol, and links them.
    Context* createSuccessors()
    {
        Context* c = minContext_;
        const uint32_t upBranch = successorOf(found_);
        State* chain[kMaxOrder + 1];
        unsigned n = 0;
        if (orderFall_ != 0)
            chain[n++] = found_;
        const uint8_t sym = found_->symbol;
        while (c->suffix) {
            c = suffixOf(c);
            State* s;
            if (c->numStats != 1) {
                for (s = statsOf(c); s->symbol != sym; ++s) { }
            } else {
                s = oneState(c);
            }
            const uint32_t succ = successorOf(s);
            if (succ != upBranch) {
                c = context(succ);
                if (n == 0)
                    return c;
                break;
            }
            chain[n++] = s;
        }

        const uint8_t newSym = *at(upBranch);
        const uint32_t newSucc = upBranch + 1;
        uint8_t newFreq;
        if (c->numStats == 1) {
            newFreq = oneState(c)->freq;
        } else {
            State* s = statsOf(c);
            for (; s->symbol != newSym; ++s) { }
            const uint32_t cf = uint32_t(s->freq) - 1;
            const uint32_t s0 = uint32_t(c->summFreq) - c->numStats - cf;
            newFreq = uint8_t(1 + ((2 * cf <= s0) ? (5 * cf > s0) : (2 * cf + s0 - 1) / (2 * s0) + 1));
        }

        do {
            Context* c1 = allocContext();
            if (!c1)
                return nullptr;
            c1->numStats = 1;
            State* one = oneState(c1);
            one->symbol = newSym;
            one->freq = newFreq;
            setSuccessor(one, newSucc);
            c1->suffix = refOf(c);
            setSuccessor(chain[--n], refOf(c1));
            c = c1;
        } while (n != 0);
        return c;
    }

    void updateModel()
    {
        const uint8_t sym = found_->symbol;
        const unsigned foundFreq = found_->freq;
        if (foundFreq < kMaxFreq / 4 && minContext_->suffix) {
            // The symbol gains in the context one order below too.
            Context* c = suffixOf(minContext_);
            if (c->numStats == 1) {
                State* s = oneState(c);
                if (s->freq < 32)
                    ++s->freq;
            } else {
                State* s = statsOf(c);
                if (s->symbol != sym) {
                    do {
                        ++s;
                    } while (s->symbol != sym);
                    if (s[0].freq >= s[-1].freq) {
                        std::swap(s[0], s[-1]);
                        --s;
                    }
                }
                if (s->freq < kMaxFreq - 9) {
                    s->freq = uint8_t(s->freq + 2);
                    c->summFreq = uint16_t(c->summFreq + 2);
                }
            }
        }

        if (orderFall_ == 0) {
            minContext_ = maxContext_ = createSuccessors();
            if (!minContext_) {
                restart();
                return;
            }
            setSuccessor(found_, refOf(minContext_));
            return;
        }

        *text_++ = sym;
        if (text_ >= unitsStart_) {
            restart();
            return;
        }
        uint32_t maxSuccessor = refOf(text_);
        uint32_t minSuccessor = successorOf(found_);
        if (minSuccessor) {
            if (minSuccessor <= maxSuccessor) {
                // A text position: the contexts above are made now.
                Context* cs = createSuccessors();
                if (!cs) {
                    restart();
                    return;
                }
                minSuccessor = refOf(cs);
            }
            if (--orderFall_ == 0) {
                maxSuccessor = minSuccessor;
                text_ -= (maxContext_ != minContext_);
            }
        } else {
            setSuccessor(found_, maxSuccessor);
            minSuccessor = refOf(minContext_);
        }

        Context* const mc = minContext_;
        Context* c = maxContext_;
        minContext_ = maxContext_ = context(minSuccessor);
        if (c == mc)
            return;

        // Add the symbol to every context from the longest down to the one it was found in.
        const unsigned ns = mc->numStats;
        const unsigned s0 = mc->summFreq - ns - (foundFreq - 1);
        do {
            const unsigned ns1 = c->numStats;
            uint32_t sum;
            if (ns1 != 1) {
                if ((ns1 & 1) == 0) {
                    // The list fills its units: move it to a block one unit larger when the size class changes.
                    const unsigned oldNu = ns1 >> 1;
                    const unsigned i = unitsToIndex(oldNu);
                    if (i != unitsToIndex(oldNu + 1)) {
                        void* p = allocUnits(i + 1);
                        if (!p) {
                            restart();
                            return;
                        }
                        void* old = statsOf(c);
                        std::memcpy(p, old, oldNu * kUnitSize);
                        insertNode(old, i);
                        c->stats = refOf(p);
                    }
                }
                sum = c->summFreq;
                sum += unsigned(2 * ns1 < ns) + 2 * (unsigned(4 * ns1 <= ns) & unsigned(sum <= 8 * ns1));
            } else {
                State* s = static_cast<State*>(allocUnits(0));
                if (!s) {
                    restart();
                    return;
                }
                *s = *oneState(c);
                c->stats = refOf(s);
                unsigned freq = s->freq;
                freq = freq < kMaxFreq / 4 - 1 ? freq << 1 : kMaxFreq - 4;
                s->freq = uint8_t(freq);
                sum = freq + initEsc_ + (ns > 3);
            }

            State* s = statsOf(c) + ns1;
            uint32_t cf = 2 * (sum + 6) * foundFreq;
            const uint32_t sf = s0 + sum;
            s->symbol = sym;
            c->numStats = uint16_t(ns1 + 1);
            setSuccessor(s, maxSuccessor);
            if (cf < 6 * sf) {
                cf = 1 + (cf > sf) + (cf >= 4 * sf);
                sum += 3;
            } else {
                cf = 4 + (cf >= 9 * sf) + (cf >= 12 * sf) + (cf >= 15 * sf);
                sum += cf;
            }
            c->summFreq = uint16_t(sum);
            s->freq = uint8_t(cf);
            c = suffixOf(c);
        } while (c != mc);
    }

    // Halves the frequencies of the current context (the found symbol first); at the longest order,
    // symbols that fall to 0 leave the context.
    void rescale()
    {
        Context* mc = minContext_;
        State* stats = statsOf(mc);
        State* s = found_;
        if (s != stats) {
            const State tmp = *s;
            do
                s[0] = s[-1];
            while (--s != stats);
            *s = tmp;
        }
        unsigned escFreq = mc->summFreq - s->freq;
        const unsigned adder = orderFall_ != 0;
        unsigned sumFreq = (s->freq + 4 + adder) >> 1;
        s->freq = uint8_t(sumFreq);
        unsigned i = mc->numStats - 1;
        do {
            unsigned freq = (++s)->freq;
            escFreq -= freq;
            freq = (freq + adder) >> 1;
            sumFreq += freq;
            s->freq = uint8_t(freq);
            if (freq > s[-1].freq) {
                const State tmp = *s;
                State* s1 = s;
                do
                    s1[0] = s1[-1];
                while (--s1 != stats && freq > s1[-1].freq);
                *s1 = tmp;
            }
        } while (--i);

        if (s->freq == 0) {
            i = 0;
            do
                ++i;
            while ((--s)->freq == 0);
            escFreq += i;
            const unsigned numStats = mc->numStats;
            const unsigned numStatsNew = numStats - i;
            mc->numStats = uint16_t(numStatsNew);
            const unsigned n0 = (numStats + 1) >> 1;
            if (numStatsNew == 1) {
                unsigned freq = stats->freq;
                do {
                    escFreq >>= 1;
                    freq = (freq + 1) >> 1;
                } while (escFreq > 1);
                State* one = oneState(mc);
                *one = *stats;
                one->freq = uint8_t(freq);
                found_ = one;
                insertNode(stats, unitsToIndex(n0));
                return;
            }
            const unsigned n1 = (numStatsNew + 1) >> 1;
            if (n0 != n1) {
                const unsigned i0 = unitsToIndex(n0);
                const unsigned i1 = unitsToIndex(n1);
                if (i0 != i1) {
                    if (freeList_[i1]) {
                        void* p = removeNode(i1);
                        mc->stats = refOf(p);
                        std::memcpy(p, stats, n1 * kUnitSize);
                        insertNode(stats, i0);
                    } else {
                        splitBlock(stats, i0, i1);
                    }
                }
            }
        }
        mc->summFreq = uint16_t(sumFreq + escFreq - (escFreq >> 1));
        found_ = statsOf(mc);
    }

    See* makeEscFreq(unsigned numMasked, uint32_t& escFreq)
    {
        const Context* mc = minContext_;
        const unsigned numStats = mc->numStats;
        if (numStats == 256) {
            escFreq = 1;
            return &dummySee_;
        }
        const unsigned nonMasked = numStats - numMasked;
        See* see = &see_[kTables.statsToSeeRow[nonMasked - 1]][0];
        see += unsigned(nonMasked < unsigned(suffixOf(mc)->numStats) - numStats)
            + 2 * unsigned(mc->summFreq < 11 * numStats) + 4 * unsigned(numMasked > nonMasked) + hiBitsFlag_;
        const unsigned summ = see->summ;
        const unsigned r = summ >> see->shift;
        see->summ = uint16_t(summ - r);
        escFreq = r + (r == 0);
        return see;
    }

    static void updateSee(See* see)
    {
        if (see->shift < kPeriodBits && --see->count == 0) {
            see->summ = uint16_t(see->summ << 1);
            see->count = uint8_t(3 << see->shift++);
        }
    }

    void nextContext()
    {
        Context* c = context(successorOf(found_));
        if (orderFall_ == 0 && reinterpret_cast<uint8_t*>(c) > text_)
            minContext_ = maxContext_ = c;
        else
            updateModel();
    }

    uint8_t* base_ = nullptr;
    uint32_t size_ = 0;
    bool live_ = false;
    uint32_t alignOffset_ = 0;
    uint8_t* text_ = nullptr;
    uint8_t* unitsStart_ = nullptr;
    uint8_t* loUnit_ = nullptr;
    uint8_t* hiUnit_ = nullptr;
    uint32_t glueCount_ = 0;
    uint32_t freeList_[kIndexCount] = {};

    Context* minContext_ = nullptr;
    Context* maxContext_ = nullptr;
    State* found_ = nullptr;
    unsigned orderFall_ = 0;
    unsigned initEsc_ = 0;
    unsigned prevSuccess_ = 0;
    unsigned maxOrder_ = 0;
    unsigned hiBitsFlag_ = 0;
    int32_t runLength_ = 0;
    int32_t initRunLength_ = 0;

    See dummySee_ {};
    See see_[25][16] {};
    uint16_t binSumm_[128][64] {};
};

template<class RC> int PpmdCore::decodeSymbol(RC& rc)
{
    // 0xFF for the symbols still possible, 0 for those an escape ruled out (filled on the first escape).
    alignas(16) uint8_t allowed[256];
    Context* mc = minContext_;
    if (!holdsUnits(mc, kUnitSize))
        return -1;
    if (mc->numStats != 1) {
        State* s = statsOf(mc);
        if (!holdsUnits(s, mc->numStats * sizeof(State)))
            return -1;
        const uint32_t total = mc->summFreq;
        uint32_t count;
        if (!rc.threshold(total, count))
            return -1;
        uint32_t hi = s->freq;
        if (count < hi) {
            // The most probable symbol.
            rc.decode(0, hi);
            found_ = s;
            const uint8_t sym = s->symbol;
            const unsigned freq = s->freq;
            prevSuccess_ = 2 * freq > total;
            runLength_ += int32_t(prevSuccess_);
            mc->summFreq = uint16_t(total + 4);
            s->freq = uint8_t(freq + 4);
            if (freq + 4 > kMaxFreq)
                rescale();
            nextContext();
            return sym;
        }
        prevSuccess_ = 0;
        for (unsigned i = mc->numStats - 1; i; --i) {
            ++s;
            hi += s->freq;
            if (count < hi) {
                const unsigned freq = s->freq;
                rc.decode(hi - freq, freq);
                const uint8_t sym = s->symbol;
                mc->summFreq = uint16_t(total + 4);
                s->freq = uint8_t(freq + 4);
                found_ = s;
                if (freq + 4 > s[-1].freq) {
                    std::swap(s[0], s[-1]);
                    found_ = s - 1;
                    if (freq + 4 > kMaxFreq)
                        rescale();
                }
                nextContext();
                return sym;
            }
        }
        if (count >= total)
            return -1;
        hiBitsFlag_ = highBits(found_->symbol);
        rc.decode(hi, total - hi);
        std::memset(allowed, 0xFF, sizeof allowed);
        for (State* t = statsOf(mc); t <= s; ++t)
            allowed[t->symbol] = 0;
    } else {
        State* s = oneState(mc);
        hiBitsFlag_ = highBits(found_->symbol);
        uint16_t& prob = binSumm_[s->freq - 1][prevSuccess_ + kTables.statsToBinColumn[suffixOf(mc)->numStats - 1]
            + hiBitsFlag_ + 2 * highBits(s->symbol) + ((runLength_ >> 26) & 0x20)];
        const unsigned p = prob;
        const unsigned lowered = p - ((p + (1 << (kPeriodBits - 2))) >> kPeriodBits);
        if (rc.decodeBit(p) == 0) {
            prob = uint16_t(lowered + (1 << kIntBits));
            found_ = s;
            const uint8_t sym = s->symbol;
            prevSuccess_ = 1;
            ++runLength_;
            s->freq = uint8_t(s->freq + (s->freq < 128));
            nextContext();
            return sym;
        }
        prob = uint16_t(lowered);
        initEsc_ = kExpEscape[lowered >> 10];
        std::memset(allowed, 0xFF, sizeof allowed);
        allowed[s->symbol] = 0;
        prevSuccess_ = 0;
    }

    // Escapes: down the suffixes to a context that has symbols not yet ruled out.
    for (;;) {
        const unsigned numMasked = mc->numStats;
        do {
            ++orderFall_;
            if (!mc->suffix)
                return -1;
            mc = suffixOf(mc);
            if (!holdsUnits(mc, kUnitSize))
                return -1;
        } while (mc->numStats == numMasked);
        minContext_ = mc;

        State* const first = statsOf(mc);
        if (!holdsUnits(first, mc->numStats * sizeof(State)))
            return -1;
        State* const end = first + mc->numStats;
        // Two at a time: the sum is most of the time spent on escapes.
        uint32_t hi = 0, hi2 = 0;
        const State* t = first;
        for (; t + 1 < end; t += 2) {
            hi += t[0].freq & allowed[t[0].symbol];
            hi2 += t[1].freq & allowed[t[1].symbol];
        }
        if (t != end)
            hi += t->freq & allowed[t->symbol];
        hi += hi2;

        uint32_t escFreq;
        See* see = makeEscFreq(numMasked, escFreq);
        const uint32_t total = escFreq + hi;
        uint32_t count;
        if (!rc.threshold(total, count))
            return -1;
        if (count < hi) {
            State* s = first;
            uint32_t acc = 0;
            for (;; ++s) {
                acc += s->freq & allowed[s->symbol];
                if (acc > count)
                    break;
            }
            rc.decode(acc - s->freq, s->freq);
            updateSee(see);
            found_ = s;
            const uint8_t sym = s->symbol;
            const unsigned freq = s->freq + 4u;
            runLength_ = initRunLength_;
            mc->summFreq = uint16_t(mc->summFreq + 4);
            s->freq = uint8_t(freq);
            if (freq > kMaxFreq)
                rescale();
            updateModel();
            return sym;
        }
        if (count >= total)
            return -1;
        rc.decode(hi, total - hi);
        see->summ = uint16_t(see->summ + total);
        for (const State* u = first; u != end; ++u)
            allowed[u->symbol] = 0;
    }
}

struct PpmdDecoder::Model {
    PpmdCore core;
    RarRangeDecoder rc;
};

PpmdDecoder::PpmdDecoder() = default;
PpmdDecoder::~PpmdDecoder() = default;

bool PpmdDecoder::startBlock(ByteSource& src, int& escape)
{
    const unsigned flags = src.next();
    const bool fresh = flags & 0x20;
    unsigned memoryMiB = 0;
    if (fresh)
        memoryMiB = src.next() + 1u;
    else if (!m_ || !m_->core.ready())
        return false;
    if (flags & 0x40)
        escape = src.next();
    if (!m_)
        m_ = std::make_unique<Model>();
    m_->rc.start(src);
    unsigned order = (flags & 0x1F) + 1;
    if (order > 16)
        order = 16 + (order - 16) * 3;
    // A cut block, order 1 (no model) or memory refused: the block fails and so does any later one
    // that would continue this model.
    if (src.overrun() || (fresh && !m_->core.init(order, memoryMiB << 20))) {
        m_->core.stop();
        return false;
    }
    return true;
}

int PpmdDecoder::decodeChar()
{
    if (!m_ || !m_->core.ready())
        return -1;
    const int c = m_->core.decodeSymbol(m_->rc);
    if (c < 0)
        m_->core.stop();
    return c;
}

void PpmdDecoder::reset()
{
    if (m_)
        m_->core.stop();
}

PpmdModel::PpmdModel()
    : core_(std::make_unique<PpmdCore>())
{
}

PpmdModel::~PpmdModel() = default;

bool PpmdModel::init(unsigned order, uint32_t memoryBytes)
{
    return core_->init(order, memoryBytes);
}

int PpmdModel::decodeChar(PpmdRangeDecoder& rc)
{
    if (!core_->ready())
        return -1;
    ForeignRangeDecoder f { rc };
    const int c = core_->decodeSymbol(f);
    if (c < 0)
        core_->stop();
    return c;
}

} // namespace quill::rar
