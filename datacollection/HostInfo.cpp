/*
 * Keeps one traced host's 16-bit samples in a vector that starts at a sample number (the start
 * offset), so that sample numbers before the host appeared cost no memory. Setters and sample
 * stores raise the change and sample-count notifiers only once a handler has made them. The unique
 * ID is formatted on first request under a mutex, using the number and stamp taken at
 * construction. Save records are first checked for oversized texts. Older save versions pad the
 * leading samples with SAMPLE_ABSENT, newer ones write the start offset, and loading turns either
 * form back into an offset.
 */
#include "HostInfo.h"

#include "SaveFile.h"
#include "Stream.h"
#include "StreamUtils.h"

#include <QtEndian>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>

namespace {

// Growth step of the sample array and size of the block of absent samples written in one call.
constexpr qint64 SampleChunk = 1024;

quint32 NewIDNumber()
{
    // The first group only has to differ between live hosts: a process-wide
    // counter does (it would take 2^32 hosts to wrap).
    // 0 stands for an ID already written out.
    static std::atomic<quint32> counter{0};
    quint32 number = ++counter;
    // On wrap ++counter yields 0; the loop skips it, so a new host never looks as if its ID were
    // already written out.
    while (number == 0)
        number = ++counter;
    return number;
}

// Guards the writing out of host IDs, which readers of one host on several
// threads may ask for at once.
std::mutex IDMutex;

// Not always the byte count: when even 3 bytes per code unit stays within the limit (20000 units
// gives 60000 ≤ 65535), the UTF-16 size is returned without encoding. That is enough for the ≤
// comparison. Longer texts are measured exactly, so any length shown in an error message is the
// true one.
qint64 Utf8Length(const QString &text)
{
    // Every UTF-16 code unit takes at most 3 UTF-8 bytes.
    if (text.size() * 3 <= MaxSaveStringBytes)
        return text.size();
    return text.toUtf8().size();
}

// Writes count SAMPLE_ABSENT values in blocks of at most 1024 from one shared little-endian
// buffer; 2500 goes out as 1024, 1024 and 452 samples (2 bytes each).
void WriteAbsentSamples(TStream &stream, qint64 count)
{
    static const std::vector<TSample> absent(SampleChunk, qToLittleEndian(SAMPLE_ABSENT));
    while (count > 0) {
        const qint64 part = std::min<qint64>(count, SampleChunk);
        stream.Write(absent.data(), part * TCustomHostInfo::SAMPLE_SIZE);
        count -= part;
    }
}

} // namespace

bool IsUsableHostName(const QString &name)
{
    return !name.isEmpty() && name != QLatin1String(DNS_NAME_NOT_FOUND) && name != QLatin1String(DNS_NAME_NOT_AVAILABLE)
           && name != QLatin1String(DNS_NAME_RESOLVING);
}

bool FitsSaveString(const QString &text)
{
    return Utf8Length(text) <= MaxSaveStringBytes;
}

void ValidateSaveString(const QString &text, const QString &what)
{
    const qint64 bytes = Utf8Length(text);
    if (bytes > MaxSaveStringBytes)
        throw EFileFormatNotSupported(
            QStringLiteral("%1 is %2 bytes long in UTF-8; a save file holds at most %3 bytes per text. "
                           "Save was aborted.")
                .arg(what, QString::number(bytes), QString::number(MaxSaveStringBytes)));
}

// The stamp is taken now, so a lazily formatted ID still carries the creation time. Clear's
// Changed reaches no handler, as no notifier exists yet.
TCustomHostInfo::TCustomHostInfo(HostCollectorLink *ADataCollector)
    : FIDStamp(TimeStampedIDStamp()), FIDNumber(NewIDNumber()), FDataCollector(ADataCollector)
{
    Clear();
}

const QString &TCustomHostInfo::UniqueID() const
{
    // Fast path: once FIDNumber is 0 the ID is in FUniqueID, and the acquire load pairs with the
    // release store below so the string is seen complete.
    if (FIDNumber.load(std::memory_order_acquire) != 0) {
        const std::lock_guard<std::mutex> lock(IDMutex);
        const quint32 number = FIDNumber.load(std::memory_order_relaxed);
        // Checked again under the lock so that two threads racing here format the ID only once.
        if (number != 0) {
            FUniqueID = TimeStampedID("HST", number, FIDStamp);
            FIDNumber.store(0, std::memory_order_release);
        }
    }
    return FUniqueID;
}

void TCustomHostInfo::SetUniqueID(const QString &Value)
{
    // Zeroed so that UniqueID never replaces the given value with a formatted one.
    FIDNumber.store(0, std::memory_order_relaxed);
    FUniqueID = Value;
}

TCustomHostInfo::~TCustomHostInfo()
{
    // Watchers (host lists) drop the host while it is still whole.
    SendFreeNotices();
    try {
        Clear();
    } catch (...) {
        // A change handler that fails cannot stop the destruction.
    }
    ClearAlerts();
}

void TCustomHostInfo::Clear()
{
    LSamples.clear();
    // Releases the memory too; the next sample store grows the array again in chunks.
    LSamples.shrink_to_fit();
    FSampleCount = 0;
    FStartSampleOffset = 0;
    FIsPlaceholder = false;
    FUnReachable = true;
    Changed();
}

void TCustomHostInfo::Assign(const TCustomHostInfo &Source)
{
    // Self-assignment copies nothing but still raises both notices, as a real copy would.
    if (&Source == this) {
        Changed();
        NotifySampleCountChange();
        return;
    }
    SetIPAddress(Source.FIPAddress);
    SetHostName(Source.FHostName);
    FStartSampleOffset = Source.FStartSampleOffset;
    FSampleCount = Source.FSampleCount;
    FUnReachable = Source.FUnReachable;
    FIsPlaceholder = Source.FIsPlaceholder;
    LSamples = Source.LSamples;
    Changed();
    NotifySampleCountChange();
}

void TCustomHostInfo::SetIPAddress(const QString &Value)
{
    FIPAddress = Value.trimmed();
    Changed();
}

void TCustomHostInfo::SetHostName(const QString &Value)
{
    FHostName = Value;
    Changed();
}

std::span<const TSample> TCustomHostInfo::StoredSamples() const noexcept
{
    // A host with no stored samples gives an empty span, even if the array has capacity.
    if (FSampleCount <= 0)
        return {};
    return {LSamples.data(), static_cast<size_t>(FSampleCount)};
}

TCustomDataCollector *TCustomHostInfo::DataCollector() const noexcept
{
    return FDataCollector ? FDataCollector->dataCollector() : nullptr;
}

void TCustomHostInfo::ClearAlerts()
{
    FAlerts.clear();
}

bool TCustomHostInfo::HasAlerts(bool) const noexcept
{
    return !FAlerts.empty();
}

bool TCustomHostInfo::HasFiringAlerts(bool) const noexcept
{
    return !FAlerts.empty();
}

bool TCustomHostInfo::IsEmpty() const
{
    // Ordinal comparison: true for the empty string, for "-" and for any address that orders
    // before "-".
    return QString::compare(FIPAddress, QLatin1String("-"), Qt::CaseSensitive) <= 0;
}

QString TCustomHostInfo::SettingNameSuffix() const
{
    if (!FDataCollector)
        return QString();
    const std::optional<QString> name = FDataCollector->descriptionSettingName();
    return name ? QStringLiteral(" - ") + *name : QString();
}

QString TCustomHostInfo::GetHostDescription()
{
    // The usable name is preferred over the address; the settings suffix is only appended to a
    // non-empty text, and the collector may then replace the whole description.
    QString result = IsUsableHostName(FHostName) ? FHostName : FIPAddress;
    if (!result.isEmpty())
        result += SettingNameSuffix();
    if (FDataCollector)
        FDataCollector->describeHost(this, result);
    return result;
}

QString TCustomHostInfo::GetFullHostDescription()
{
    QString result;
    if (IsUsableHostName(FHostName)) {
        result = FHostName;
        if (!FIPAddress.isEmpty())
            result += QStringLiteral(" (") + FIPAddress + QLatin1Char(')');
    } else {
        result = FIPAddress;
    }
    if (!result.isEmpty())
        result += SettingNameSuffix();
    return result;
}

TOnChangeNotifier *TCustomHostInfo::OnChangeNotifier() const
{
    if (!FOnChangeNotifier)
        FOnChangeNotifier = std::make_unique<TOnChangeNotifier>();
    return FOnChangeNotifier.get();
}

TSampleCountChangeNotifier *TCustomHostInfo::OnSampleCountChange() const
{
    if (!FOnSampleCountChange)
        FOnSampleCountChange = std::make_unique<TSampleCountChangeNotifier>();
    return FOnSampleCountChange.get();
}

void TCustomHostInfo::Changed()
{
    if (FOnChangeNotifier)
        FOnChangeNotifier->Notify(this);
}

void TCustomHostInfo::NotifySampleCountChange()
{
    if (FOnSampleCountChange)
        FOnSampleCountChange->Notify(this);
}

TSample TCustomHostInfo::GetItems(qint32 Index) const
{
    // Example with offset 10 and 5 stored: index 9 gives -1 and SAMPLE_ABSENT, 12 gives
    // LSamples[2], 15 gives SAMPLE_NOT_TAKEN. The count is checked first, so a host with no stored
    // samples reads SAMPLE_NOT_TAKEN at every number, also before the offset.
    const qint64 i = qint64(Index) - FStartSampleOffset;
    if (i >= FSampleCount)
        return SAMPLE_NOT_TAKEN;
    if (i < 0)
        return SAMPLE_ABSENT;
    return LSamples[static_cast<size_t>(i)];
}

void TCustomHostInfo::SetItems(qint32 SampleNum, TSample Sample)
{
    if (SampleNum < FStartSampleOffset)
        return;
    if (SampleNum >= GetSampleCount())
        throw Exception(QStringLiteral("Error setting a sample - count too high!"));
    LSamples[static_cast<size_t>(qint64(SampleNum) - FStartSampleOffset)] = Sample;
    // Unreachable only ever turns false here; a later negative sample does not set it back.
    if (FUnReachable && Sample >= 0)
        FUnReachable = false;
    Changed();
    NotifySampleCountChange();
}

void TCustomHostInfo::EnsureCapacity(qint64 needed)
{
    if (needed <= static_cast<qint64>(LSamples.size()))
        return;
    // Rounds up to whole chunks: needing 1025 elements gives 2048.
    const qint64 length = (needed + SampleChunk - 1) / SampleChunk * SampleChunk;
    // resize grows the capacity geometrically, so many small steps stay cheap.
    LSamples.resize(static_cast<size_t>(length), SAMPLE_NOT_TAKEN);
}

void TCustomHostInfo::SetSampleCount(qint32 Value)
{
    if (Value == GetSampleCount())
        return;
    // Value is a sample number; the stored count is relative to the offset. Offset 10 and Value 20
    // give 10 stored samples and room for 11.
    EnsureCapacity(qint64(Value) - FStartSampleOffset + 1);
    FSampleCount = static_cast<qint32>(qint64(Value) - FStartSampleOffset);
    NotifySampleCountChange();
}

qint32 TCustomHostInfo::GetSampleCount() const
{
    return static_cast<qint32>(qint64(FSampleCount) + FStartSampleOffset);
}

void TCustomHostInfo::StoreSample(qint32 SampleNum, TSample Sample, TSample InitVal)
{
    // Only an empty host with offset 0 can move its start; with offset 0, SampleNum 50 becomes
    // offset 50 with one stored sample, and nothing is filled.
    if (GetSampleCount() == 0 && InitVal == SAMPLE_NOT_TAKEN)
        FStartSampleOffset = SampleNum;
    if (SampleNum >= GetSampleCount()) {
        const qint32 c = GetSampleCount();
        SetSampleCount(SampleNum + 1);
        // Fill the gap in one pass; the single SetItems below notifies once
        // for the whole store.
        const qint64 from = std::max<qint64>(c, FStartSampleOffset) - FStartSampleOffset;
        const qint64 to = qint64(SampleNum) - FStartSampleOffset;
        if (from < to) {
            std::fill(LSamples.begin() + from, LSamples.begin() + to, InitVal);
            if (InitVal >= 0)
                FUnReachable = false;
        }
    }
    SetItems(SampleNum, Sample);
}

void TCustomHostInfo::AddSample(TSample Sample)
{
    // The count is raised first, so StoreSample finds the number inside the range and goes
    // straight to SetItems; the count notice is raised by both calls.
    SetSampleCount(GetSampleCount() + 1);
    StoreSample(GetSampleCount() - 1, Sample, SAMPLE_LOST);
    if (Sample >= 0)
        FUnReachable = false;
}

void TCustomHostInfo::DeleteStartingSamples(qint32 DeleteCount)
{
    DeleteCount = std::min(DeleteCount, GetSampleCount());
    // With offset 10, dropping 4 numbers only lowers the offset to 6 and moves no data. Dropping
    // 13 of 15 gives d = -3: offset 0, stored samples 3 and 4 move to the front, and 2 remain.
    const qint64 d = qint64(FStartSampleOffset) - DeleteCount;
    FStartSampleOffset = static_cast<qint32>(d);
    if (d < 0) {
        FStartSampleOffset = 0;
        const qint64 keep = FSampleCount + d;
        if (keep > 0)
            std::memmove(LSamples.data(), LSamples.data() + (-d), static_cast<size_t>(keep) * SAMPLE_SIZE);
        SetSampleCount(static_cast<qint32>(keep));
    }
    Changed();
    NotifySampleCountChange();
}

double TCustomHostInfo::GetTimeOfSample(qint32 SampleNum)
{
    if (!FDataCollector)
        return 0;
    return FDataCollector->timeOfSample(SampleNum);
}

void TCustomHostInfo::ValidateForSave(qint64 VersionNumber) const
{
    if (VersionNumber == -1)
        VersionNumber = SaveFileVersion::Current;
    ValidateSaveString(FIPAddress, QStringLiteral("The address of a host"));
    // Checked in the order SaveToStream writes the fields; the name for the message is built only
    // on failure.
    ValidateSaveString(FHostName, [this] { return QStringLiteral("The host name of %1").arg(FIPAddress.left(64)); });
    // Asking for the ID here formats it if that has not happened yet.
    if (VersionNumber >= SaveFileVersion::UniqueID)
        ValidateSaveString(UniqueID(),
                           [this] { return QStringLiteral("The unique ID of host %1").arg(FIPAddress.left(64)); });
}

void TCustomHostInfo::SaveToStream(TStream &Stream, qint32 StartingSample, qint32 EndingSample,
                                   qint64 VersionNumber) const
{
    if (VersionNumber == -1)
        VersionNumber = SaveFileVersion::Current;
    ValidateForSave(VersionNumber);

    const qint64 lastSample = qint64(GetSampleCount()) - 1;
    qint64 ending = EndingSample;
    // An EndingSample of 0 or less, or past the data, means up to the last sample.
    if (ending <= 0 || ending > lastSample)
        ending = lastSample;

    WriteStreamString(Stream, FIPAddress);
    WriteStreamString(Stream, FHostName);
    if (VersionNumber >= SaveFileVersion::UniqueID)
        WriteStreamString(Stream, UniqueID());

    const qint64 first = std::max<qint64>(StartingSample, FStartSampleOffset);
    const qint64 n = ending - first + 1;
    // Offset 10, samples 10..14, StartingSample 0: first 10, n 5, pad 10. Older versions write
    // count 15, 10 absent samples and then the 5 samples; newer versions write count 5 and offset
    // 10. The offset is relative to StartingSample.
    const qint64 pad = std::max<qint64>(qint64(FStartSampleOffset) - StartingSample, 0);
    if (n <= 0) {
        // An empty range still writes the count (and the offset), so a reader finds a complete
        // record.
        WriteStreamInt32(Stream, 0);
        if (VersionNumber >= SaveFileVersion::StartOffset)
            WriteStreamInt32(Stream, 0);
        return;
    }
    if (VersionNumber < SaveFileVersion::StartOffset) {
        WriteStreamInt32(Stream, static_cast<qint32>(n + pad));
        WriteAbsentSamples(Stream, pad);
    } else {
        WriteStreamInt32(Stream, static_cast<qint32>(n));
        WriteStreamInt32(Stream, static_cast<qint32>(pad));
    }
    WriteStreamArray(Stream, LSamples.data() + (first - FStartSampleOffset), n);
}

void TCustomHostInfo::ReadSamples(TStream &Stream, qint32 count)
{
    const qint64 expectedBytes = qint64(count) * SAMPLE_SIZE;
    LSamples.clear();
    FSampleCount = 0;

    // Only whole samples that arrived stay, so that the host stays
    // consistent when the caller goes on after the error (salvage).
    const qint64 received = ReadStreamArray(Stream, LSamples, 0, expectedBytes);
    // The count follows the vector as filled, not the count read from the record, and Unreachable
    // is recomputed from the samples read.
    FSampleCount = static_cast<qint32>(LSamples.size());
    FUnReachable = std::none_of(LSamples.begin(), LSamples.end(), [](TSample s) { return s >= 0; });

    if (received < expectedBytes) {
        LSamples.shrink_to_fit();
        throw ETruncatedSaveFileError(
            QStringLiteral("Error reading data for %1 (%2): Data not all there (expected %3 bytes).")
                .arg(FHostName, FIPAddress, QString::number(expectedBytes)));
    }
}

void TCustomHostInfo::LoadFromStream(TStream &Stream, qint64 VersionNumber)
{
    SetIPAddress(ReadStreamString(Stream));
    SetHostName(ReadStreamString(Stream));
    if (VersionNumber >= SaveFileVersion::UniqueID)
        SetUniqueID(ReadStreamString(Stream));

    const qint32 n = ReadStreamInt32(Stream);
    qint32 offset = 0;
    if (VersionNumber >= SaveFileVersion::StartOffset)
        offset = ReadStreamInt32(Stream);

    const auto prefix = [this] {
        return QStringLiteral("Error reading data for %1 (%2): ").arg(FHostName, FIPAddress);
    };
    if (n < 0)
        throw ECorruptSaveFileError(prefix() + QStringLiteral("Negative sample count (%1).").arg(n));
    if (offset < 0)
        throw ECorruptSaveFileError(prefix() + QStringLiteral("Negative start offset (%1).").arg(offset));
    // Rejected so that offset plus count, the host's SampleCount, fits a qint32.
    if (qint64(n) + offset > std::numeric_limits<qint32>::max())
        throw ECorruptSaveFileError(
            prefix()
            + QStringLiteral("Sample count %1 from start offset %2 is past the last sample number.")
                  .arg(n)
                  .arg(offset));

    // Set before the samples are read; an older record's offset is still 0 here and is fixed
    // below.
    FStartSampleOffset = offset;
    ReadSamples(Stream, n);

    if (VersionNumber < SaveFileVersion::StartOffset) {
        // Older records store the samples before the host's first one as
        // SAMPLE_ABSENT: turn them into a start offset.
        qint64 lead = 0;
        // Three leading SAMPLE_ABSENT followed by two samples become offset 3 with 2 stored
        // samples.
        while (lead < FSampleCount && LSamples[static_cast<size_t>(lead)] == SAMPLE_ABSENT)
            ++lead;
        if (lead > 0) {
            LSamples.erase(LSamples.begin(), LSamples.begin() + lead);
            FStartSampleOffset = static_cast<qint32>(lead);
            FSampleCount -= static_cast<qint32>(lead);
        }
    }

    // Only raised after a complete read; a thrown error skips both notices.
    Changed();
    NotifySampleCountChange();
}
