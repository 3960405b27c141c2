#pragma once

#include "shelfindex/search_book_file.h"

#include <QByteArray>
#include <QString>
#include <QtEndian>

#include <cstring>

// What the writer and the reader of a book file of the full-text index
// share: its constants, its checksums and its varints (the layout is
// described in search_book_file.h).
namespace kelvora::searchBookFormat {


inline const QByteArray magic("KVSEARCH");
inline constexpr quint32 fileFormat = 3;
inline constexpr qsizetype fixedHeader = 96;
inline constexpr qsizetype checksumAt = 88;
inline constexpr quint32 maxNameBytes = 4096;
inline constexpr quint32 maxPages = 1u << 24;
inline constexpr quint32 maxBlocks = 1u << 28;
inline constexpr int blockEntries = 128;
inline constexpr qsizetype blockBytes = 4096;

// A fast 64-bit checksum for telling damaged data (not a defence against
// someone forging it: the index is derived data).
inline quint64 checksum(const char* data, size_t size)
{
    constexpr quint64 k1 = 0x87c37b91114253d5ull;
    constexpr quint64 k2 = 0x4cf5ad432745937full;
    quint64 h = 0x9e3779b97f4a7c15ull ^ (quint64(size) * k2);
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        h ^= qFromLittleEndian<quint64>(data + i) * k1;
        h = std::rotl(h, 31) * k2;
    }
    if (i < size) {
        uchar tail[8] = {};
        std::memcpy(tail, data + i, size - i);
        h ^= qFromLittleEndian<quint64>(tail) * k1;
        h = std::rotl(h, 31) * k2;
    }
    h ^= h >> 33;
    h *= 0xff51afd7ed558ccdull;
    h ^= h >> 33;
    h *= 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 33;
    return h;
}

inline quint64 checksum(const QByteArray& bytes) { return checksum(bytes.constData(), size_t(bytes.size())); }
inline quint32 checksum32(const char* data, size_t size) { return quint32(checksum(data, size)); }

[[noreturn]] inline void damaged(const char* what) { throw SearchIndexDamaged(what); }

inline void putVarint(QByteArray& out, quint64 value)
{
    while (value >= 0x80) {
        out.append(char(quint8(value) | 0x80));
        value >>= 7;
    }
    out.append(char(value));
}

inline int varintSize(quint64 value)
{
    int n = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++n;
    }
    return n;
}

// Reads a varint at `pos` that must end before `end`.
inline quint64 getVarint(const uchar* data, qsizetype& pos, qsizetype end)
{
    quint64 value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
        if (pos >= end) damaged("varint beyond its block");
        const uchar byte = data[pos++];
        value |= quint64(byte & 0x7f) << shift;
        if ((byte & 0x80) == 0) {
            if (shift == 63 && byte > 1) damaged("varint too long");
            return value;
        }
    }
    damaged("varint too long");
}

template <typename T>
inline void put(QByteArray& out, T value)
{
    char bytes[sizeof(T)];
    qToLittleEndian<T>(value, bytes);
    out.append(bytes, qsizetype(sizeof(T)));
}

template <typename T>
inline T get(const char* data, qsizetype at)
{
    return qFromLittleEndian<T>(data + at);
}

inline QByteArray utf16le(const QString& text)
{
    QByteArray out(text.size() * 2, Qt::Uninitialized);
    qToLittleEndian<quint16>(text.constData(), text.size(), out.data());
    return out;
}

} // namespace kelvora::searchBookFormat
