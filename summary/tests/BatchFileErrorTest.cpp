#include "BatchFileError.h"

#include "StreamUtils.h"

#include <gtest/gtest.h>

#include <exception>
#include <new>
#include <string>

// The message of the batch's error about a file, and what it carries: the
// file's name, what the batch was doing, and the inner error with its text.
TEST(BatchFileErrorTest, NamesTheFileAndCarriesTheInnerError)
{
    const QString name = QStringLiteral("/data/a.tv2");
    const QString loadMessage = QStringLiteral("Error Loading file: \"/data/a.tv2\".\r\n\r\nCorrupt");
    struct TCase
    {
        TBatchStage Stage;
        std::exception_ptr Inner;
        std::string Message;
        std::string Detail;
        bool NamesFile;
    };
    const TCase cases[] = {
        {TBatchStage::Probing, std::make_exception_ptr(ENotASaveFileError(QStringLiteral("Not one"))),
         "Error probing file: \"/data/a.tv2\".", "Not one", false},
        // The probe's error is wrapped even when it names the file.
        {TBatchStage::Probing, std::make_exception_ptr(Exception(QStringLiteral("Cannot open file \"/data/a.tv2\"."))),
         "Error probing file: \"/data/a.tv2\".", "Cannot open file \"/data/a.tv2\".", true},
        {TBatchStage::Summarising, std::make_exception_ptr(Exception(QStringLiteral("Row limit"))),
         "Error summarising file: \"/data/a.tv2\".", "Row limit", false},
        // A load error names its file: it is not wrapped again.
        {TBatchStage::Summarising, std::make_exception_ptr(ECorruptSaveFileError(loadMessage)),
         loadMessage.toStdString(), loadMessage.toStdString(), true},
        // Only the whole name counts, not a part of it.
        {TBatchStage::Summarising, std::make_exception_ptr(Exception(QStringLiteral("a.tv2 is odd"))),
         "Error summarising file: \"/data/a.tv2\".", "a.tv2 is odd", false},
        {TBatchStage::Summarising, std::make_exception_ptr(std::bad_alloc()),
         "Error summarising file: \"/data/a.tv2\".", std::bad_alloc().what(), false},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Detail);
        // As a caller sees it: raised, caught by its base, copied.
        std::exception_ptr raised = std::make_exception_ptr(EBatchFileError(c.Stage, name, c.Inner));
        try {
            std::rethrow_exception(raised);
        } catch (const EFileError &base) {
            const auto &e = dynamic_cast<const EBatchFileError &>(base);
            EXPECT_EQ(e.Message().toStdString(), c.Message);
            EXPECT_EQ(e.Detail().toStdString(), c.Detail);
            EXPECT_EQ(e.DetailNamesFile(), c.NamesFile);
            EXPECT_EQ(e.Stage(), c.Stage);
            EXPECT_EQ(e.FileName(), name);
            EXPECT_EQ(e.InnerException(), c.Inner);
            EXPECT_EQ(e.ClassName(), QStringLiteral("EBatchFileError"));
        }
    }
}
