#pragma once

#include <QtCore/QString>
#include <QtCore/QTemporaryDir>

#include <csignal>

// Saves that meet a disk with no room. A real one first: a tmpfs of 64 KiB
// mounted on a folder of its own and filled (only root may mount). Then one
// that needs no privilege: a file size limit on this process, past which a
// write fails as it does on a full disk.
class FullDisk
{
public:
    FullDisk();
    ~FullDisk(); // unmounted, whatever the test left in it

    bool isMounted() const { return m_mounted; }
    QString whyNot() const { return m_whyNot; } // why it could not be mounted
    QString path() const { return m_dir.path(); }
    QString filePath(const QString &name) const { return m_dir.filePath(name); }

    // Takes what room is left, so that the next byte written anywhere in it
    // fails with ENOSPC; true once a probe's byte has been refused.
    bool fill();

private:
    QTemporaryDir m_dir;
    bool m_mounted = false;
    QString m_whyNot;
};

// While it lives, no file of this process grows past bytes (RLIMIT_FSIZE): a
// write past the limit fails with EFBIG. SIGXFSZ, which would end the
// process, is ignored meanwhile. Writes to files already longer (a log)
// fail too: hold it only around the save.
class FileSizeLimit
{
public:
    explicit FileSizeLimit(long long bytes);
    ~FileSizeLimit();
    bool isSet() const { return m_set; }

private:
    bool m_set = false;
    unsigned long long m_soft = 0;
    void (*m_handler)(int) = SIG_DFL;
};
