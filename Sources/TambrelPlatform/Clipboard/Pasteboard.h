#pragma once

#include "History/ClipRepresentation.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tambrel {

// What a caller wants from one read of the clipboard: the type identifiers it keeps (in the
// order their representations are to be listed for each item) and the size bounds.
struct PasteboardReadRequest
{
    std::vector<QString> types;
    int64_t perRepresentationLimit = 0x800000; // bytes; larger representations are left out
    int64_t totalLimit = 0x1000000;            // bytes; a change above it yields nothing at all
};

// The outcome of one read. `representations` follow the request's type order within each item,
// items in ascending index. `markerTypes` lists the transient, concealed and auto-generated
// marker identifiers the owner offers, whatever the request asked for.
struct PasteboardContents
{
    enum class Status
    {
        complete,      // everything offered was read (oversized representations left out)
        empty,         // no owner or nothing of the requested types
        overTotalLimit,// the change exceeded `totalLimit`: nothing is returned
        incomplete,    // the owner stalled, vanished or answered garbage: what arrived is dropped
    };

    int64_t changeCount = 0; // the count the read was started at
    Status status = Status::empty;
    // For a change read as it happened: when its owner took the clipboard, on the display
    // server's clock (X11: milliseconds, wrapping after 49 days). Copies were made in this order.
    std::optional<uint32_t> ownerSince;
    // For a change read as it happened: the contents are this process's own (a write of ours, or
    // a copy made in one of our windows).
    bool ownContents = false;
    // A representation the owner offered was left out for being larger than
    // `perRepresentationLimit` (the rest, if any, is in `representations`).
    bool leftOutForSize = false;
    std::vector<QString> markerTypes;
    std::vector<ClipRepresentation> representations;

    [[nodiscard]] bool offers(const QString& markerType) const;
};

// One item to write: its representations as (type identifier, bytes), in order.
struct PasteboardItem
{
    std::vector<std::pair<QString, QByteArray>> representations;
};

struct PasteboardWriteOptions
{
    // Marks the contents as a secret for other clipboard tools (passwords, one-time codes,
    // clips classified as credentials).
    bool concealed = false;
};

// The general clipboard.
//
// Thread: every member is called on the thread that owns the object (the main thread for the
// X11 implementation); callbacks arrive on that thread too.
class Pasteboard
{
public:
    virtual ~Pasteboard() = default;

    // Our own counter: it moves on every change of the clipboard, ours included. Cheap.
    [[nodiscard]] virtual int64_t changeCount() const = 0;

    // Reads the current contents without blocking the caller. `done` runs later on the owner's
    // thread, never before read() returns, and not at all once `context` is destroyed. A stalled
    // clipboard owner delays only `done`, which then reports `incomplete`. So may a change of the
    // clipboard while the read runs: what it would give may already be the next owner's.
    virtual void read(const PasteboardReadRequest& request, QObject* context,
                      std::function<void(PasteboardContents)> done) = 0;

    // From now on reads every change of the clipboard as it happens, with `request`, whatever the
    // owner's thread is busy with, so that a copy is read before a later one replaces it.
    // `changesRead` runs on the owner's thread whenever takeChangesRead() has something new. False
    // when this clipboard cannot do that; the caller then reads with read() when the change count
    // moves.
    virtual bool readEachChange(const PasteboardReadRequest& request, std::function<void()> changesRead)
    {
        (void)request;
        (void)changesRead;
        return false;
    }
    // The changes read since the last call, in the order the copies were made; the contents found
    // when reading began are never among them.
    [[nodiscard]] virtual std::vector<PasteboardContents> takeChangesRead() { return {}; }

    // Replaces the contents with `items` (empty items and types with no clipboard form are left
    // out). Returns the change count after the write, or nothing when no item could be written
    // or the clipboard refused; `acceptedItems` (when given) gets one flag per input item.
    [[nodiscard]] virtual std::optional<int64_t> write(const std::vector<PasteboardItem>& items,
                                                       const PasteboardWriteOptions& options,
                                                       std::vector<bool>* acceptedItems = nullptr) = 0;

    // Empties the clipboard, also when another application owns it; returns the change count
    // afterwards, or nothing when the clipboard could not be taken and still holds what it held.
    [[nodiscard]] virtual std::optional<int64_t> clear() = 0;

    // Whether this process holds the clipboard: the contents were put there by write() or by one of
    // its own windows (Ctrl+C in a text field), and no other program has copied since. When it
    // cannot tell, it answers true.
    [[nodiscard]] virtual bool holdsOwnContents() const = 0;

    // The plain text of our own last write while we still hold the clipboard, else nothing.
    // Lets a delayed clearing check that the clipboard still holds what we put there.
    [[nodiscard]] virtual std::optional<QString> ownedPlainText() const = 0;
};

} // namespace tambrel
