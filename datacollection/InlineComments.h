#pragma once

#include "Component.h"
#include "MulticastNotifier.h"

#include <QString>
#include <QtGlobal>

#include <memory>
#include <vector>

class TCustomHostInfo;
class TInlineComment;

// What happened to a comment of a TInlineComments list.
enum class TCommentListAction { Added, Extracted, Deleted };

// Called for every change of a comment list: after a comment was added,
// after an extracted comment left the list (the caller then owns it), and
// before a deleted comment is freed.
using TCommentListChange = TEvent<TObject * /*Sender*/, TInlineComment * /*Comment*/, TCommentListAction /*Action*/>;

// A comment attached to a sample number, optionally about one host.
//
// The host is not owned. The comment watches it, so a host that is destroyed
// while the comment lives leaves Host() null instead of dangling.
class TInlineComment : public TComponent
{
public:
    TInlineComment() = default;
    TInlineComment(const QString &comment, qint32 sample, TCustomHostInfo *host = nullptr);
    ~TInlineComment() override;

    const QString &Comment() const noexcept { return FComment; }
    void SetComment(const QString &value) { FComment = value; }
    qint32 Sample() const noexcept { return FSample; }
    void SetSample(qint32 value) noexcept { FSample = value; }
    TCustomHostInfo *Host() const noexcept { return FHost; }
    void SetHost(TCustomHostInfo *value);

protected:
    void Notification(TComponent *component, TOperation operation) override;

private:
    QString FComment;
    qint32 FSample = 0;
    TCustomHostInfo *FHost = nullptr;
};

// An ordered list of comments that owns them. OnChange (one handler) hears of
// every addition, extraction and deletion.
class TInlineComments : public TObject
{
public:
    TInlineComments() = default;
    ~TInlineComments() override;

    TInlineComments(const TInlineComments &) = delete;
    TInlineComments &operator=(const TInlineComments &) = delete;

    qint32 Count() const noexcept { return static_cast<qint32>(FItems.size()); }
    // The comment at `index`; raises Exception "List index out of bounds (<index>)"
    // outside 0..Count-1.
    TInlineComment *Items(qint32 index) const;
    qint32 IndexOf(const TInlineComment *comment) const noexcept;

    // Appends the comment (a null one is ignored, returning -1), then tells
    // OnChange; returns the index the comment was appended at. The handler
    // may change the comment (the collector moves samples into range).
    qint32 Add(std::unique_ptr<TInlineComment> comment);
    // Makes and appends a comment.
    TInlineComment *Add(const QString &comment, qint32 sample, TCustomHostInfo *host = nullptr);

    // Tells OnChange, then removes and frees the comment at `index`.
    void Delete(qint32 index);
    // Removes the comment from the list without freeing it; null when it is
    // not in the list.
    std::unique_ptr<TInlineComment> Extract(TInlineComment *comment);
    // Deletes every comment, from the last.
    void Clear();

    // Orders the comments by ascending sample number; comments with equal
    // samples keep their order.
    void Sort();

    const TCommentListChange &OnChange() const noexcept { return FOnChange; }
    void SetOnChange(const TCommentListChange &handler) { FOnChange = handler; }

    // The comments in order, for walks over the whole list.
    const std::vector<std::unique_ptr<TInlineComment>> &List() const noexcept { return FItems; }

private:
    void Notify(TInlineComment *comment, TCommentListAction action);

    std::vector<std::unique_ptr<TInlineComment>> FItems;
    TCommentListChange FOnChange;
};
