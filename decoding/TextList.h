// A list of byte strings kept end to end in one buffer.
//
// The decoder's lists (icon names, thumbnail names, descriptions) grow with
// every record of a run, and a recording can hold millions of tiny frames.
// One std::string per entry would cost 32 bytes or more before the first
// character; here an entry costs its characters and one offset.
#pragma once

#include <compare>
#include <cstddef>
#include <initializer_list>
#include <iosfwd>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

namespace Module1 {

class TextList {
public:
    using value_type = std::string_view;

    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = std::string_view;

        const_iterator() = default;
        const_iterator(const TextList* list, std::size_t index) : list_(list), index_(index) {}

        std::string_view operator*() const { return (*list_)[index_]; }
        std::string_view operator[](difference_type n) const { return (*list_)[index_ + n]; }
        const_iterator& operator++() { ++index_; return *this; }
        const_iterator operator++(int) { auto old = *this; ++index_; return old; }
        const_iterator& operator--() { --index_; return *this; }
        const_iterator operator--(int) { auto old = *this; --index_; return old; }
        const_iterator& operator+=(difference_type n) { index_ += n; return *this; }
        const_iterator& operator-=(difference_type n) { index_ -= n; return *this; }
        friend const_iterator operator+(const_iterator it, difference_type n) { return it += n; }
        friend const_iterator operator+(difference_type n, const_iterator it) { return it += n; }
        friend const_iterator operator-(const_iterator it, difference_type n) { return it -= n; }
        friend difference_type operator-(const const_iterator& a, const const_iterator& b) {
            return static_cast<difference_type>(a.index_) - static_cast<difference_type>(b.index_);
        }
        friend bool operator==(const const_iterator& a, const const_iterator& b) { return a.index_ == b.index_; }
        friend auto operator<=>(const const_iterator& a, const const_iterator& b) { return a.index_ <=> b.index_; }

    private:
        const TextList* list_ = nullptr;
        std::size_t index_ = 0;
    };
    using iterator = const_iterator;

    TextList() = default;
    TextList(std::initializer_list<std::string_view> items) {
        for (std::string_view item : items) push_back(item);
    }
    TextList(const TextList&) = default;
    TextList(TextList&&) = default;
    // A list given new contents counts as changed (see revision()).
    TextList& operator=(const TextList& other) {
        if (this != &other) {
            bytes_ = other.bytes_;
            ends_ = other.ends_;
            ++revision_;
        }
        return *this;
    }
    TextList& operator=(TextList&& other) noexcept {
        bytes_ = std::move(other.bytes_);
        ends_ = std::move(other.ends_);
        ++revision_;
        return *this;
    }

    std::size_t size() const { return ends_.size(); }
    bool empty() const { return ends_.empty(); }
    // Views stay valid until the next push_back or clear.
    std::string_view operator[](std::size_t i) const {
        const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
        return std::string_view(bytes_).substr(begin, ends_[i] - begin);
    }
    std::string_view front() const { return (*this)[0]; }
    std::string_view back() const { return (*this)[size() - 1]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    void push_back(std::string_view text) {
        bytes_.append(text);
        ends_.push_back(bytes_.size());
    }
    void clear() {
        bytes_.clear();
        ends_.clear();
        ++revision_;
    }
    // Changes whenever entries are taken away or replaced (clear, assignment);
    // push_back keeps it. Entries 0..size()-1 seen at one revision are
    // still the same while the revision stays, which lets a writer of
    // derived output (the description index) redo only what was added.
    std::size_t revision() const { return revision_; }

    friend bool operator==(const TextList& a, const TextList& b) { return a.ends_ == b.ends_ && a.bytes_ == b.bytes_; }
    friend bool operator==(const TextList& a, const std::vector<std::string>& b) {
        if (a.size() != b.size()) return false;
        for (std::size_t i = 0; i < b.size(); ++i)
            if (a[i] != b[i]) return false;
        return true;
    }

private:
    std::string bytes_;
    std::vector<std::size_t> ends_;
    std::size_t revision_ = 0;
};

// For test frameworks and diagnostics: { "a", "b" }.
std::ostream& operator<<(std::ostream& out, const TextList& list);

}  // namespace Module1
