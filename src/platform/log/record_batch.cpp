/*
 * Counts the batches open on each thread, so nested batches end only with the outermost one.
 */
#include "platform/log/record_batch.hpp"

namespace platform::log {
namespace {

thread_local int open_batches = 0;

}  // namespace

RecordBatch::RecordBatch() { ++open_batches; }

RecordBatch::~RecordBatch() { --open_batches; }

bool RecordBatch::open_on_this_thread() { return open_batches > 0; }

}  // namespace platform::log
