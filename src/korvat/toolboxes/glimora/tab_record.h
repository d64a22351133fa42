#pragma once
// The window's record of one tab, and the insertion-ordered map of records keyed by tab page.

#include <korvat/toolboxes/glimora/base.h>

#include <QString>

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

class QWidget;

namespace korvat::toolboxes::glimora {

/// A preview tab holds its file's absolute path, the handler that made its view and the view (which
/// is also the tab page); a message tab holds the path it stands for and no handler or view; the
/// welcome tab holds the empty path. Only a record with both a handler and a view is a live preview.
struct TabRecord {
    QString file_path;
    BasePreviewHandler* handler = nullptr;
    QWidget* widget = nullptr;

    bool is_live_preview() const { return handler != nullptr && widget != nullptr; }
    bool operator==(const TabRecord&) const = default;
};

/// Records keyed by tab page, never by position, so a tab the user moves keeps its record. The order
/// is the order of insertion; re-assigning a present page keeps its place.
class TabMeta {
public:
    using Entry = std::pair<QWidget*, TabRecord>;

    const TabRecord* find(const QWidget* page) const
    {
        const auto it = locate(page);
        return it == _entries.end() ? nullptr : &it->second;
    }

    void set(QWidget* page, TabRecord record)
    {
        const auto it = locate(page);
        if (it == _entries.end())
            _entries.emplace_back(page, std::move(record));
        else
            it->second = std::move(record);
    }

    /// Removes the page's record and returns it; nothing when the page has none.
    std::optional<TabRecord> take(const QWidget* page)
    {
        const auto it = locate(page);
        if (it == _entries.end())
            return std::nullopt;
        TabRecord record = std::move(it->second);
        _entries.erase(it);
        return record;
    }

    std::vector<QWidget*> pages() const
    {
        std::vector<QWidget*> keys;
        keys.reserve(_entries.size());
        for (const auto& entry : _entries)
            keys.push_back(entry.first);
        return keys;
    }

    const std::vector<Entry>& entries() const { return _entries; }
    bool empty() const { return _entries.empty(); }
    std::size_t size() const { return _entries.size(); }

private:
    std::vector<Entry>::iterator locate(const QWidget* page)
    {
        return std::find_if(_entries.begin(), _entries.end(), [page](const Entry& e) { return e.first == page; });
    }
    std::vector<Entry>::const_iterator locate(const QWidget* page) const
    {
        return std::find_if(_entries.begin(), _entries.end(), [page](const Entry& e) { return e.first == page; });
    }

    std::vector<Entry> _entries;
};

} // namespace korvat::toolboxes::glimora
