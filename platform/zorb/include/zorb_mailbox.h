/*
 * Host stand-in for the mailboxes of the DSP real-time operating system (zorb):
 * named queues of 64-bit values that carry notifications between DSP processes.
 * A mailbox is created under an 8-byte binary name (not a string: every byte
 * counts, zeros included) and found by that name from any process; its id is a
 * number above 0 that every process can send to. On the host all "processes" are
 * threads of one process, so the registry is process-wide.
 *
 * Several live mailboxes may carry one name; a look-up answers the oldest of them.
 * Ids are never reused. A receive blocks until a value arrives and fails once the
 * mailbox is deleted, so a deletion releases its receivers.
 */
#ifndef ZORB_MAILBOX_H
#define ZORB_MAILBOX_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Bytes of a mailbox name. */
#define ZORB_MAILBOX_NAME_SIZE 8

/* Send flag: return at once, failing, when the mailbox is full. */
#define ZORB_MAILBOX_SEND_NO_WAIT 0

/* A new mailbox holding up to depth values (a depth of 0 counts as 1) under the
 * name's 8 bytes: its id, or 0 for a null name. */
uint64_t zorb_mailbox_create(const char* name, uint32_t depth);

/* The id of the oldest live mailbox with the name's 8 bytes, 0 when there is none
 * (yet). */
uint64_t zorb_mailbox_get_id(const char* name);

/* Queues the value: ZORB_EOK, or ZORB_EFAILED when the mailbox does not exist (any
 * more) or is full. */
int zorb_mailbox_send(uint64_t id, uint32_t flags, uint64_t value);

/* Takes the oldest value, blocking until there is one: ZORB_EOK with *value set,
 * or ZORB_EFAILED when the mailbox does not exist or is deleted while waiting. */
int zorb_mailbox_receive(uint64_t id, uint64_t* value);

/* Deletes the mailbox (queued values are dropped, receivers fail): ZORB_EOK, or
 * ZORB_EFAILED for an unknown id. */
int zorb_mailbox_delete(uint64_t id);

/* Host controls for tests. */

/* Live mailboxes now. */
int zorb_host_mailbox_count(void);

/* Threads blocked in a receive on the mailbox now (0 for an unknown id). */
int zorb_host_mailbox_receivers(uint64_t id);

/* Values queued in the mailbox now (-1 for an unknown id). */
int zorb_host_mailbox_queued(uint64_t id);

#ifdef __cplusplus
}
#endif

#endif
