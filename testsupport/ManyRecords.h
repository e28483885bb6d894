#pragma once

// Version 4.1 save files with very many identical small records of one
// kind, written as they stream out (a body of gigabytes needs no memory to
// make). For the tests and benchmarks of loads that meet far more records
// than a tracer would write: a few kilobytes of compressed body inflate to
// millions of records.

#include "ByteBuilder.h"
#include "Stream.h"
#include "ZlibStream.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtGlobal>

#include <algorithm>
#include <memory>

namespace ManyRecords {

enum class TKind {
    Hosts,    // empty host records (20 bytes each), one route without hops
    Routes,   // routes without hops (12 bytes each), no hosts
    Hops,     // hop entries of one route (4 bytes each), all the one host
    Samples,  // samples of one host (2 bytes each)
    Times,    // sample times (8 bytes each), no hosts
    Comments, // empty comments on no host (12 bytes each), no hosts
};

// The bytes of one record of `kind`.
inline QByteArray Record(TKind kind)
{
    TBytes record;
    switch (kind) {
    case TKind::Hosts:
        record.Str(QString()).Str(QString()).Str(QString()).I32(0).I32(0); // ip, name, ID, count, offset
        break;
    case TKind::Routes:
        record.I32(0).I32(0).I32(0); // no hops, start, end
        break;
    case TKind::Hops:
        record.I32(0);
        break;
    case TKind::Samples:
        record.I16(10);
        break;
    case TKind::Times:
        record.F64(45000.0);
        break;
    case TKind::Comments:
        record.Str(QString()).I32(0).I32(-1); // text, sample, host
        break;
    }
    return record.Data();
}

// The body up to the records of `kind` (their count saying `claimed`), and
// the body after them.
inline void Frame(TKind kind, qint32 claimed, TBytes &before, TBytes &after)
{
    before.Str(QStringLiteral(R"({"target_ip":"192.0.2.1","target_name":"target.example"})")).U32(0); // reserved
    const QByteArray emptyHost = Record(TKind::Hosts);
    switch (kind) {
    case TKind::Hosts:
        before.I32(claimed).I32(1).I32(0).I32(0).I32(0).I32(0).F64(45000.0);
        after.I32(0);
        break;
    case TKind::Routes:
        before.I32(0).I32(claimed);
        after.I32(0).F64(45000.0).I32(0);
        break;
    case TKind::Hops:
        before.I32(1).I32(1).I32(claimed).I32(0).I32(0);
        after.I32(0).F64(45000.0).Raw(emptyHost).I32(0);
        break;
    case TKind::Samples:
        before.I32(1).I32(1).I32(1).I32(0).I32(0).I32(0); // one route of one hop
        before.I32(0).F64(45000.0);                       // no sample times
        before.Str(QStringLiteral("10.0.0.1")).Str(QString()).Str(QString()).I32(claimed).I32(0);
        after.I32(0);
        break;
    case TKind::Times:
        before.I32(0).I32(0).I32(claimed).F64(45000.0);
        after.I32(0);
        break;
    case TKind::Comments:
        before.I32(0).I32(0).I32(0).F64(45000.0).I32(claimed);
        break;
    }
}

// Writes `count` records of `kind` into `path`, the body deflated when
// `compressed`. Their count in the file says `claimed` (by default
// `count`: a whole, valid file). Returns the size of the file.
inline qint64 Write(const QString &path, TKind kind, qint64 count, bool compressed, qint32 claimed = -1)
{
    TFileStream file(path, TFileStream::fmCreate);
    TBytes head;
    head.Signature(4.1).U8(compressed ? 1 : 0);
    file.Write(head.Data().constData(), head.Data().size());

    std::unique_ptr<TDeflateStream> deflater;
    if (compressed)
        deflater = std::make_unique<TDeflateStream>(file);
    TStream &body = deflater ? static_cast<TStream &>(*deflater) : file;

    TBytes before;
    TBytes after;
    Frame(kind, claimed >= 0 ? claimed : static_cast<qint32>(count), before, after);
    body.Write(before.Data().constData(), before.Data().size());
    // Whole records at a time, in blocks of about 64 KiB.
    const QByteArray one = Record(kind);
    const qint64 perBlock = 65536 / one.size();
    const QByteArray block = one.repeated(perBlock);
    for (qint64 left = count; left > 0;) {
        const qint64 part = std::min(left, perBlock);
        body.Write(block.constData(), part * one.size());
        left -= part;
    }
    body.Write(after.Data().constData(), after.Data().size());
    if (deflater)
        deflater->Finish();
    file.Close();
    return QFile(path).size();
}

} // namespace ManyRecords
