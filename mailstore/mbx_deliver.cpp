// Delivery: one call that turns a message's bytes into a durable message
// file and an index record in the delivery layout (delivery_format.h), and
// the readers of that layout's sender and subject, and its seen bit.
#include <cstring>
#include <strings.h>

#include "foundation/host/clock.h"
#include "mailstore/delivery_format.h"
#include "mailstore/mbx_internal.h"
#include "tarnwick_foundation.h"

namespace {

// Message bytes go to MBX_MsgWrite in pieces of at most 1 MiB so each length fits its int
// parameter; for example 2.5 MiB is written as 1 MiB, 1 MiB and 0.5 MiB.
constexpr size_t kChunk = 1 << 20;

// Copies at most size - 1 bytes and writes no NUL: the record is zeroed before this is called, so
// the field's last byte stays zero as the terminator. Null text leaves the field empty.
void PutText(MIDX_REC &rec, size_t off, size_t size, const char *text) {
    if (!text) return;
    size_t n = strnlen(text, size - 1);
    memcpy(delivery::At(rec, off), text, n);
}

// The text field of a marked record, terminated within its field.
const char *Field(const MIDX_REC *rec, int key) {
    if (!rec || !delivery::Marked(*rec)) return nullptr;
    // Key 1 selects the sender and key 2 the subject; any other key gives offset 0, which is
    // rejected just below.
    size_t off = key == 1 ? delivery::kSender : key == 2 ? delivery::kSubject : 0;
    size_t size = key == 1 ? delivery::kSenderSize : delivery::kSubjectSize;
    if (!off) return nullptr;
    const char *p = reinterpret_cast<const char *>(delivery::At(*rec, off));
    // A field with no NUL inside its size is refused: 96 nonzero sender bytes give null.
    return strnlen(p, size) < size ? p : nullptr;
}

}  // namespace

extern "C" int MBX_Deliver(MBX_HANDLE *h, const void *data, size_t len, const char *sender, const char *subject,
                           int seen, int32_t date, char *msgid_out) {
    if (msgid_out) msgid_out[0] = '\0';
    // len is capped at INT32_MAX because it is stored in the int32 rec.size; null data is accepted
    // only with a length of 0.
    if (!h || (!data && len) || len > static_cast<size_t>(INT32_MAX)) return MIDX_EARG;
    if (!mbx::Writable(h)) return MBX_ERDONLY;
    MBX_MSG *m = MBX_MsgCreate(h);
    if (!m) return -1;
    const char *p = static_cast<const char *>(data);
    for (size_t done = 0; done < len;) {
        size_t n = len - done < kChunk ? len - done : kChunk;
        if (MBX_MsgWrite(m, p + done, static_cast<int>(n)) < 0) break;  // remembered: closing fails
        done += n;
    }
    MIDX_REC rec;
    memset(&rec, 0, sizeof rec);
    // A date of 0 stands for the delivery time.
    rec.date = date ? date : static_cast<int32_t>(tw::Now());
    rec.size = static_cast<int32_t>(len);
    memcpy(delivery::At(rec, delivery::kMark), delivery::kMarkText, sizeof delivery::kMarkText);
    // The seen state goes both into the layout's bits byte and into the record flag, so both
    // readers agree.
    if (seen) {
        *delivery::At(rec, delivery::kBits) = delivery::kSeen;
        rec.flags |= delivery::kSeenFlag;
    }
    PutText(rec, delivery::kSender, delivery::kSenderSize, sender);
    PutText(rec, delivery::kSubject, delivery::kSubjectSize, subject);
    MIDX_SortKeysSet(&rec);  // the keys of the pages by sender and by subject
    MBX_MsgRecSet(m, &rec);
    MIDX_REC put;
    // Passing 0 leaves the mailbox handle open. The message id is built from the record as it was
    // put, into a caller buffer of at least 32 bytes.
    int rc = mbx::CloseMsg(m, 0, &put);
    if (rc == 0 && msgid_out) MBX_MsgIDGen(&put, msgid_out, 32);
    return rc;
}

extern "C" const char *MBX_DeliveryKeyGet(const MIDX_REC *rec, int key) { return Field(rec, key); }

extern "C" int MBX_DeliveryKeyCmp(const MIDX_REC *a, const MIDX_REC *b, int key) {
    const char *x = Field(a, key), *y = Field(b, key);
    // Records without a usable field sort after those with one: null x against a set y gives 1 - 0
    // = 1, and two nulls give 0.
    if (!x || !y) return (x ? 0 : 1) - (y ? 0 : 1);
    int c = strcasecmp(x, y);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

extern "C" int MBX_DeliverySeenGet(const MIDX_REC *rec) {
    // Returns -1 for an unmarked record, otherwise 1 or 0 from the bits byte.
    if (!rec || !delivery::Marked(*rec)) return -1;
    return (*delivery::At(*rec, delivery::kBits) & delivery::kSeen) ? 1 : 0;
}

extern "C" int MBX_DeliverySeenSet(MBX_HANDLE *h, const char *msgid, int seen) {
    if (!h || !msgid) return MIDX_EARG;
    if (!mbx::Writable(h)) return MBX_ERDONLY;
    MIDX_REC rec;
    if (int rc = MBX_IdxGet(h, msgid, &rec); rc != 0) return rc;
    // Unmarked records are refused instead of changing only their flag.
    if (!delivery::Marked(rec)) return MIDX_EARG;
    unsigned char &bits = *delivery::At(rec, delivery::kBits);
    const auto want = static_cast<unsigned char>(seen ? (bits | delivery::kSeen) : (bits & ~delivery::kSeen));
    const uint32_t flags = seen ? (rec.flags | delivery::kSeenFlag) : (rec.flags & ~delivery::kSeenFlag);
    if (want == bits && flags == rec.flags) return 0;  // nothing to write
    bits = want;
    rec.flags = flags;
    return MBX_IdxUpd(h, msgid, &rec);
}
