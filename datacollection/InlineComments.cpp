/*
 * Ties a comment to a sample number and, optionally, to a host it does not own. The comment
 * registers for the host's free notice and clears its pointer when Notification reports the host
 * removed. TInlineComments owns its comments through unique_ptr and reports additions, extractions
 * and deletions to one OnChange handler. Because that handler may change the list while it runs,
 * Delete finds its comment again and Clear skips indices that no longer exist.
 */
#include "InlineComments.h"

#include "Exceptions.h"
#include "HostInfo.h"

#include <algorithm>

TInlineComment::TInlineComment(const QString &comment, qint32 sample, TCustomHostInfo *host)
    : FComment(comment), FSample(sample)
{
    SetHost(host);
}

TInlineComment::~TInlineComment()
{
    SendFreeNotices();
}

void TInlineComment::SetHost(TCustomHostInfo *value)
{
    // The early return keeps one registration per host; the old host's notice is dropped before
    // the new one is asked for.
    if (value == FHost)
        return;
    if (FHost)
        RemoveFreeNotification(FHost);
    FHost = value;
    if (FHost)
        FreeNotification(FHost);
}

void TInlineComment::Notification(TComponent *component, TOperation operation)
{
    TComponent::Notification(component, operation);
    // Clearing the pointer here leaves Host() null once the host is destroyed.
    if (operation == TOperation::opRemove && FHost && component == static_cast<TComponent *>(FHost))
        FHost = nullptr;
}

TInlineComments::~TInlineComments()
{
    // Freed without notifications: the owner is going away.
    FItems.clear();
}

TInlineComment *TInlineComments::Items(qint32 index) const
{
    if (index < 0 || index >= Count())
        throw Exception(QStringLiteral("List index out of bounds (%1)").arg(index));
    return FItems[static_cast<size_t>(index)].get();
}

qint32 TInlineComments::IndexOf(const TInlineComment *comment) const noexcept
{
    for (size_t i = 0; i < FItems.size(); ++i)
        if (FItems[i].get() == comment)
            return static_cast<qint32>(i);
    return -1;
}

void TInlineComments::Notify(TInlineComment *comment, TCommentListAction action)
{
    if (!FOnChange.IsEmpty())
        FOnChange(this, comment, action);
}

qint32 TInlineComments::Add(std::unique_ptr<TInlineComment> comment)
{
    if (!comment)
        return -1;
    TInlineComment *added = comment.get();
    FItems.push_back(std::move(comment));
    // The index is taken before the handler runs, since the handler may add or remove comments.
    const qint32 index = Count() - 1;
    Notify(added, TCommentListAction::Added);
    return index;
}

TInlineComment *TInlineComments::Add(const QString &comment, qint32 sample, TCustomHostInfo *host)
{
    auto item = std::make_unique<TInlineComment>(comment, sample, host);
    TInlineComment *added = item.get();
    Add(std::move(item));
    return added;
}

void TInlineComments::Delete(qint32 index)
{
    TInlineComment *comment = Items(index);
    Notify(comment, TCommentListAction::Deleted);
    // The handler may have changed the list; find the comment again where it
    // was moved to.
    const qint32 at = index < Count() && FItems[static_cast<size_t>(index)].get() == comment ? index : IndexOf(comment);
    // If the handler took the comment out of the list, at is -1 and nothing is erased.
    if (at >= 0)
        FItems.erase(FItems.begin() + at);
}

std::unique_ptr<TInlineComment> TInlineComments::Extract(TInlineComment *comment)
{
    const qint32 at = IndexOf(comment);
    if (at < 0)
        return nullptr;
    std::unique_ptr<TInlineComment> item = std::move(FItems[static_cast<size_t>(at)]);
    FItems.erase(FItems.begin() + at);
    // The handler hears of the extraction after the comment left the list, while the returned
    // pointer still holds it.
    Notify(item.get(), TCommentListAction::Extracted);
    return item;
}

void TInlineComments::Clear()
{
    for (qint32 i = Count() - 1; i >= 0; --i) {
        // A handler may delete more than one comment. With 5 comments, deleting index 4 while the
        // handler removes 3 more leaves Count 1, so indices 3 to 1 are skipped and index 0 is
        // deleted.
        if (i >= Count())
            continue;
        Delete(i);
    }
}

void TInlineComments::Sort()
{
    // Sorting sends no notice to OnChange.
    std::stable_sort(FItems.begin(), FItems.end(),
                     [](const std::unique_ptr<TInlineComment> &a, const std::unique_ptr<TInlineComment> &b) {
                         return a->Sample() < b->Sample();
                     });
}
