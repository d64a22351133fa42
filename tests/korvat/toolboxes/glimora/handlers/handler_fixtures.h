#pragma once
// Fixtures shared by the handler tests: a handler with one of its views, a loading-dialog recorder,
// byte and text builders, and a guard that makes a file unreadable.

#include <korvat/toolboxes/glimora/progress_dialog.h>

#include <support/log_capture.h>
#include <support/qt_printers.h>
#include <support/temp_files.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace korvat::test {

/// A handler with one of its views and a folder for the files the view loads.
template <class Handler, class View>
class ViewFixture : public testing::Test {
protected:
    TempFiles files;
    Handler handler;
    std::unique_ptr<QWidget> widget{handler.create_widget()};
    View& view = *qobject_cast<View*>(widget.get());

    /// Writes the file and loads it through the handler; returns its path.
    QString load(const QString& name, const QByteArray& bytes)
    {
        const QString path = files.write(name, bytes);
        handler.load_file(&view, path);
        return path;
    }
};

/// `size` bytes made of copies of `line` (the last one cut).
inline QByteArray lines_of_size(qsizetype size, const QByteArray& line)
{
    QByteArray bytes = line.repeated(size / line.size() + 1);
    bytes.truncate(size);
    return bytes;
}

/// Records what every loading dialog goes through while it lives.
class ProgressRecorder {
public:
    using Event = toolboxes::glimora::PreviewProgress::Event;
    struct Entry {
        Event event;
        QString title;
        QString label;
    };
    ProgressRecorder()
    {
        _previous = toolboxes::glimora::PreviewProgress::set_observer(
            [this](const toolboxes::glimora::PreviewProgress& p, Event e) {
                entries.push_back({e, p.title(), p.label()});
            });
    }
    ~ProgressRecorder() { toolboxes::glimora::PreviewProgress::set_observer(_previous); }
    int count(Event event) const
    {
        int n = 0;
        for (const Entry& entry : entries)
            n += entry.event == event;
        return n;
    }
    std::vector<Entry> entries;

private:
    toolboxes::glimora::PreviewProgress::Observer _previous;
};

/// Bytes from a hex text such as "EF BB BF 41".
inline QByteArray hex(const char* text)
{
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

/// A string of code points.
inline QString code_points(std::initializer_list<char32_t> points)
{
    QString out;
    // Not QString::fromUcs4, which takes a leading U+FEFF for a byte-order mark.
    for (char32_t point : points) {
        if (QChar::requiresSurrogates(point)) {
            out += QChar(QChar::highSurrogate(point));
            out += QChar(QChar::lowSurrogate(point));
        } else {
            out += QChar(static_cast<char16_t>(point));
        }
    }
    return out;
}

} // namespace korvat::test

#include <sys/stat.h>
#include <unistd.h>

namespace korvat::test {

/// Makes a file unreadable for the rest of its test: mode 000, and, when the tests run as root (who
/// reads anything), the effective user is "nobody" while this guard lives. The folder is opened up
/// so that the size query still works.
class Unreadable {
public:
    Unreadable(const QString& folder, const QString& file)
    {
        ::chmod(QFile::encodeName(folder).constData(), 0755);
        ::chmod(QFile::encodeName(file).constData(), 0);
        if (::geteuid() == 0 && ::seteuid(65534) == 0)
            _restore = true;
    }
    ~Unreadable()
    {
        if (_restore) {
            EXPECT_EQ(::seteuid(0), 0);
        }
    }
    Unreadable(const Unreadable&) = delete;
    Unreadable& operator=(const Unreadable&) = delete;

private:
    bool _restore = false;
};

} // namespace korvat::test
