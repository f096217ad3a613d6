#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

// Where one line stands in the bytes of a list.
struct TLineSpan {
    std::uint32_t begin;
    std::uint32_t length;
};

// One reply of the device split into lines; each line holds the bytes as
// received, without its line break. The bytes stay in one piece beside the
// place of every line, so a line costs eight bytes besides its own, however
// short it is.
class TLineList {
public:
    TLineList() = default;
    TLineList(std::initializer_list<std::string_view> lines);
    TLineList(std::size_t count, std::string_view line);
    // The lines are the given places in the bytes, which must lie inside them.
    TLineList(std::string bytes, std::vector<TLineSpan> spans)
        : bytes(std::move(bytes)), spans(std::move(spans)) {}

    std::size_t size() const { return spans.size(); }
    bool empty() const { return spans.empty(); }
    // Const, so that an assignment to a line is refused, not lost.
    const std::string_view operator[](std::size_t i) const {
        return std::string_view(bytes).substr(spans[i].begin, spans[i].length);
    }

    void push_back(std::string_view line);
    // Line i becomes the text; the other lines stay.
    void set(std::size_t i, std::string_view line);
    // Empties the list and gives its memory back (an assignment of an empty
    // text would keep the old buffer).
    void clear() {
        std::string().swap(bytes);
        std::vector<TLineSpan>().swap(spans);
    }

    bool operator==(const TLineList &other) const;

    class const_iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;

        const_iterator() = default;
        const_iterator(const TLineList *list, std::size_t index) : list(list), index(index) {}
        std::string_view operator*() const { return (*list)[index]; }
        const_iterator &operator++() {
            ++index;
            return *this;
        }
        const_iterator operator++(int) {
            const_iterator before = *this;
            ++index;
            return before;
        }
        bool operator==(const const_iterator &other) const { return index == other.index; }

    private:
        const TLineList *list = nullptr;
        std::size_t index = 0;
    };
    using iterator = const_iterator;
    using value_type = std::string_view;

    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

private:
    std::string bytes;
    std::vector<TLineSpan> spans;
};
