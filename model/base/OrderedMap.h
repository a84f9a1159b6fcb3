#pragma once

#include <QHash>
#include <QString>

#include <stdexcept>
#include <utility>
#include <vector>

// A map from parameter code to value that iterates in insertion order. Values are stored in
// place and handed out by reference, so callers change the table itself. Replacing the value
// of a code keeps its position.
template <typename T> class OrderedMap {
public:
    using Entry = std::pair<QString, T>;

    void insert(const QString& key, T value) {
        if (const auto it = index_.constFind(key); it != index_.cend()) {
            entries_[*it].second = std::move(value);
            return;
        }
        index_.insert(key, entries_.size());
        entries_.emplace_back(key, std::move(value));
    }

    // Throws std::out_of_range for a code the map does not hold; nothing is changed.
    T& at(const QString& key) { return entries_[position(key)].second; }
    const T& at(const QString& key) const { return entries_[position(key)].second; }

    bool contains(const QString& key) const { return index_.contains(key); }
    std::size_t size() const { return entries_.size(); }

    auto begin() { return entries_.begin(); }
    auto end() { return entries_.end(); }
    auto begin() const { return entries_.cbegin(); }
    auto end() const { return entries_.cend(); }
    const Entry& entry(std::size_t i) const { return entries_.at(i); }

private:
    std::size_t position(const QString& key) const {
        const auto it = index_.constFind(key);
        if (it == index_.cend())
            throw std::out_of_range("unknown parameter code " + key.toStdString());
        return *it;
    }

    std::vector<Entry> entries_;
    QHash<QString, std::size_t> index_;
};
