// The block engine numbers everything it plans (triples, buffers,
// segments, groups, calls) with one signed index, so that "none" can be -1
// and a table is read by its number without a cast at every look-up.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace morvane {

using Index = std::int32_t;

// A vector read by Index.
template <typename T>
class Indexed : public std::vector<T> {
public:
    using std::vector<T>::vector;
    typename std::vector<T>::reference operator[](Index i) {
        return std::vector<T>::operator[](static_cast<std::size_t>(i));
    }
    typename std::vector<T>::const_reference operator[](Index i) const {
        return std::vector<T>::operator[](static_cast<std::size_t>(i));
    }
    Index count() const { return static_cast<Index>(this->size()); }
    void assign(Index n, const T& value) { std::vector<T>::assign(static_cast<std::size_t>(n), value); }
};

}  // namespace morvane
