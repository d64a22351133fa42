#pragma once
// A temporary folder for the files a test reads.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace korvat::test {

/// A temporary folder, removed with its files when the object goes, that writes files with given bytes.
class TempFiles {
public:
    TempFiles() { EXPECT_TRUE(_dir.isValid()); }
    QString path(const QString& name) const { return _dir.filePath(name); }
    QString folder() const { return _dir.path(); }
    QString write(const QString& name, const QByteArray& bytes) const
    {
        const QString file_path = path(name);
        QFile file(file_path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << file_path.toStdString();
        file.write(bytes);
        return file_path;
    }
    /// A sparse file of `size` NUL bytes: costs no disk space.
    QString sparse(const QString& name, qint64 size) const
    {
        const QString file_path = write(name, {});
        EXPECT_TRUE(QFile::resize(file_path, size));
        return file_path;
    }

private:
    QTemporaryDir _dir;
};

} // namespace korvat::test
