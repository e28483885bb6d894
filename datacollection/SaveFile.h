#pragma once

// Save files (*.tv2): the fixed header, the version numbers and what each
// version adds to the layout, and the options of a load.
//
// File header: the marker byte 255, the 24-byte signature, a 0 byte, the
// version as a float64. Versions are handled as integers scaled by 10000
// (4.1 is 41000); -1 stands for the current version when saving.

#include <QString>
#include <QtGlobal>

#include <optional>
#include <vector>

class TCustomHostInfo;
class TStream;

// First byte of every file this reader accepts.
inline constexpr quint8 SaveFileMarker = 255;
// The signature after the marker (24 bytes; the file has a 0 byte after it).
inline constexpr char SaveFileSignature[] = "Trevalonware Sample File";
inline constexpr qint64 SaveFileSignatureLength = sizeof(SaveFileSignature) - 1;

namespace SaveFileVersion {

// Files of this version or below use the oldest layout, which is not read.
inline constexpr qint64 OldestLayout = 10010;
inline constexpr qint64 V2_0 = 20000;
// Host record gains the start offset (before: leading SAMPLE_ABSENT values).
inline constexpr qint64 StartOffset = 21000;
// Comment section at the end.
inline constexpr qint64 Comments = 22000;
// Compression flag; when set the rest of the file is one zlib stream.
inline constexpr qint64 Compression = 23000;
// Base time (time of sample -1) stored ahead of the sample times.
inline constexpr qint64 BaseTime = 23100;
// Hop count of a route record is an int32 (before: a byte).
inline constexpr qint64 WideHopCount = 23200;
// Host record gains the host's unique ID.
inline constexpr qint64 UniqueID = 40000;
// Time zone offset field and a reserved uint32.
inline constexpr qint64 TimeZone = 40100;
// JSON header object replaces the target fields and the time zone offset.
inline constexpr qint64 JSONHeader = 41000;
inline constexpr qint64 Current = JSONHeader;

// The probe of the first fields (SaveFileInfo.h) has always tested two
// thresholds one below the reader's: the compression flag from 22999 on and
// the base time from 23099 on. Scaled versions are whole numbers, so the two
// differ only for a file stamped exactly 2.2999 or 2.3099, which no writer
// made; the probe keeps its thresholds so that it reports every file as it
// did before.
inline constexpr qint64 ProbeCompression = Compression - 1;
inline constexpr qint64 ProbeBaseTime = BaseTime - 1;

// A stored float64 whose magnitude is above this is not a version at all
// (it could not be scaled to an integer safely).
inline constexpr double LargestPlausible = 1.0e6;

} // namespace SaveFileVersion

// The stored float64 version scaled by 10000 and rounded to the nearest
// integer (ties to even); nothing for NaN, infinities and values whose
// magnitude is above SaveFileVersion::LargestPlausible.
std::optional<qint64> ScaleSaveFileVersion(double version);

// The versions a file can be written in, oldest first, with their texts
// ("2.0", "2.1", ..., "4.01", "4.1").
struct TSaveFileVersionName
{
    qint64 Version;
    const char *Text;
};
const std::vector<TSaveFileVersionName> &SaveFileVersionNames();

// The scaled version of one of the texts of SaveFileVersionNames (surrounding
// blanks allowed), or nothing.
std::optional<qint64> ParseSaveFileVersion(const QString &text);
// The text of a scaled version: its name when it has one, else the decimal
// number with the trailing zeros of the four fractional digits dropped.
QString SaveFileVersionText(qint64 version);

// True when the text holds a character outside ASCII (its UTF-8 byte count
// differs from its length in UTF-16 code units). Versions below 4.0 cannot
// store such texts.
bool HasExtendedCharacters(const QString &text);

// How a load treats an error.
struct TLoadOptions
{
    // When set, an error while reading drops the rest of the file instead of
    // failing the load: the collector keeps what was read before it, and
    // SalvagedError() of the collector tells what was dropped.
    bool Salvage = false;
    // Most memory the loaded data set may take, in bytes; 0 for the
    // process's load limit (LoadMemoryLimit, LoadMemory.h). A load that
    // would take more is refused with ELoadMemoryLimitError.
    qint64 MemoryLimit = 0;
};

// The hosts a save writes as host records, in record order; a host's index
// in it is the host index of route and comment records.
using TSavedHostList = std::vector<TCustomHostInfo *>;

// Header steps shared by the reader and the probe. Each reads with exact
// reads, so a short one raises ETruncatedSaveFileError (StreamUtils.h).

// After the marker byte: checks `marker`, the signature and the version.
// Raises ENotASaveFileError "That is not a valid Trevalon file" for a wrong
// marker or signature and a version that is no number, and
// ENewerSaveFileError for a version above SaveFileVersion::Current. Returns
// the scaled version (the caller decides about old layouts).
qint64 ReadSaveFileVersion(TStream &stream, quint8 marker);

// The error a reader raises for a file that is not a save file.
[[noreturn]] void RaiseNotASaveFile();

// The target fields of versions before the JSON header object.
struct TSaveFileTarget
{
    QString IPAddress;
    QString DNSName;
};
TSaveFileTarget ReadSaveFileTarget(TStream &stream);

// The values of the JSON header object (version 4.1 on) the program reads,
// each a string's content or the JSON form of another value; nothing when
// the key is missing. Any error in reading or parsing the object raises
// "Corrupt save file header" (ETruncatedSaveFileError when the string ran
// short, else ECorruptSaveFileError) with the error as inner.
struct TSaveFileHeaderTexts
{
    std::optional<QString> TargetIP;       // "target_ip"
    std::optional<QString> TargetName;     // "target_name"
    std::optional<QString> OriginalTarget; // "original_target"
    std::optional<QString> TimeZone;       // "time_zone"
    std::optional<QString> TimeOffset;     // "time_offset"
};
TSaveFileHeaderTexts ReadSaveFileHeaderTexts(TStream &stream);

// The time zone fields (version 4.01 on): the offset in minutes (before the
// JSON header object, nothing from it on), then a reserved uint32. Reads
// nothing for older versions.
std::optional<qint16> ReadSaveFileTimeZone(TStream &stream, qint64 version);
