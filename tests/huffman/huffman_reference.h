#pragma once
// A deliberately plain HE2 decoder for comparison: it walks the tree one bit at a time, reads the
// payload field by field and makes the checks in the stubs' order, with the same limits as the
// real decoder (digits only, 32-bit numbers, at most 256 table entries of a table of at most 8704
// bytes). The tests and the fuzz target compare the fast decoder against it, result and error alike.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quill::reference
{

struct Outcome {
    bool ok = false;
    std::string data; // the decoded bytes when ok
    bool cutShort = false; // failed on a field that ends early (the general error)
    std::string message; // one of the five messages otherwise
};

struct Node {
    bool leaf = false;
    uint8_t symbol = 0;
    std::unique_ptr<Node> one;
    std::unique_ptr<Node> zero;
};

inline bool number(std::string_view t, uint64_t& v)
{
    if (t.empty())
        return false;
    v = 0;
    for (char c : t) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + uint64_t(c - '0');
        if (v > 0x7FFFFFFF)
            return false;
    }
    return true;
}

inline Outcome decode(std::string_view p)
{
    Outcome r;
    auto failWith = [&](const char* m) {
        r.message = m;
        return r;
    };
    auto cut = [&]() {
        r.cutShort = true;
        return r;
    };
    const char* notHuffman = "Ce fichier n'a pas été compressé avec Quillz ou fichier invalide !";
    const char* badHeader = "L'entête du fichier est invalide !";

    if (p.size() >= 4 && p.substr(0, 4) == std::string_view("HE0\r", 4)) {
        r.ok = true;
        r.data = std::string(p.substr(4));
        return r;
    }
    if (p.size() < 4 || p.substr(0, 4) != std::string_view("HE2\r", 4))
        return failWith(notHuffman);
    p.remove_prefix(4);
    size_t cr = p.find('\r');
    if (cr == std::string_view::npos)
        return failWith(notHuffman);
    uint64_t tableLength = 0;
    if (!number(p.substr(0, cr), tableLength) || tableLength > 256 * 34)
        return failWith(badHeader);
    p.remove_prefix(cr + 1);
    if (tableLength > p.size())
        return cut();
    const std::string_view table = p.substr(0, tableLength);
    p.remove_prefix(tableLength);

    Node root;
    size_t at = 0;
    int entries = 0;
    while (at < table.size()) {
        if (++entries > 256)
            return failWith(badHeader);
        const uint8_t symbol = uint8_t(table[at++]);
        if (at >= table.size())
            return cut();
        const unsigned length = uint8_t(table[at++]);
        Node* node = &root;
        uint8_t byte = 0;
        for (unsigned i = 0; i < length; ++i) {
            if (i % 8 == 0) {
                if (at >= table.size())
                    return cut();
                byte = uint8_t(table[at++]);
            }
            std::unique_ptr<Node>& child = ((byte >> (i % 8)) & 1) ? node->one : node->zero;
            if (!child)
                child = std::make_unique<Node>();
            node = child.get();
        }
        node->leaf = true;
        node->symbol = symbol;
    }

    if (p.empty())
        return cut();
    const uint8_t checksum = uint8_t(p[0]);
    p.remove_prefix(1);
    cr = p.find('\r');
    if (cr == std::string_view::npos)
        return failWith(badHeader);
    uint64_t n = 0;
    if (!number(p.substr(0, cr), n))
        return failWith(badHeader);
    p.remove_prefix(cr + 1);

    std::string out;
    size_t pos = 0;
    int bitIndex = -1;
    uint8_t byte = 0;
    const Node* node = &root;
    while (out.size() < n) {
        if (bitIndex == -1) {
            if (pos >= p.size())
                return failWith("D'autres données en cours...");
            byte = uint8_t(p[pos++]);
        }
        ++bitIndex;
        const Node* next = ((byte >> bitIndex) & 1) ? node->one.get() : node->zero.get();
        if (!next)
            return failWith(badHeader);
        node = next;
        if (node->leaf) {
            out.push_back(char(node->symbol));
            node = &root;
        }
        if (bitIndex == 7)
            bitIndex = -1;
    }
    if (pos < p.size())
        return failWith("Autres données trouvées dans la chaîne...");
    if (out.size() != n)
        return failWith("Données du fichier invalides !");
    uint8_t x = 0;
    for (char c : out)
        x ^= uint8_t(c);
    if (x != checksum)
        return failWith("Données du fichier invalides !");
    r.ok = true;
    r.data = std::move(out);
    return r;
}

} // namespace quill::reference
