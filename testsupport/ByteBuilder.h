#pragma once

// Save-file bytes built by hand, field by field, for tests that need files
// our writer would never make (damaged, truncated, odd versions).

#include "Stream.h"
#include "ZlibStream.h"

#include <QByteArray>
#include <QString>
#include <QtGlobal>

// Builds the bytes of a (possibly damaged) save file field by field, in the
// file's little-endian order.
class TBytes
{
public:
    TBytes &U8(quint8 v) { return Put(v); }
    TBytes &I16(qint16 v) { return Put(v); }
    TBytes &I32(qint32 v) { return Put(v); }
    TBytes &U32(quint32 v) { return Put(v); }
    TBytes &F64(double v) { return Put(v); }
    TBytes &Raw(const QByteArray &bytes)
    {
        FData += bytes;
        return *this;
    }
    // A stream string: the UTF-8 byte count, then the bytes.
    TBytes &Str(const QString &text)
    {
        const QByteArray utf8 = text.toUtf8();
        return U32(static_cast<quint32>(utf8.size())).Raw(utf8);
    }
    // Marker, signature, 0 and version.
    TBytes &Signature(double version)
    {
        return U8(255).Raw(QByteArray("Trevalonware Sample File", 24)).U8(0).F64(version);
    }
    // The signature; below 4.1 also the target fields.
    TBytes &Header(double version, const QString &ip = QStringLiteral("192.0.2.1"),
                   const QString &name = QStringLiteral("target.example"))
    {
        Signature(version);
        if (version < 4.1)
            Str(ip).Str(name);
        return *this;
    }
    const QByteArray &Data() const { return FData; }

private:
    template <class T>
    TBytes &Put(T v)
    {
        FData.append(reinterpret_cast<const char *>(&v), sizeof(v)); // little-endian machine
        return *this;
    }
    QByteArray FData;
};

// `data` as one zlib stream, as a compressed save-file body holds it.
inline QByteArray Deflated(const QByteArray &data)
{
    TMemoryStream sink;
    TDeflateStream deflater(sink);
    deflater.Write(data.constData(), data.size());
    deflater.Finish();
    return sink.Data();
}
