// Tracking of the JavaScript Searcher objects of an environment.
//
// A Searcher holds the files of its segments open (mapped, for a folder
// index) until its snapshot is released. Node runs finalisers only after the
// event loop turns, and the collector sees a Searcher as a small object, so a
// process that takes a searcher per commit or request could pile up stale
// snapshots until the kernel's map limit is reached, with the disk space of
// deleted files pinned. Two things prevent that:
// - each tracked object has a weak reference, cleared by the collector the
//   moment the object dies; Sweep (run whenever a searcher is made or the
//   index reloads) releases the snapshots of dead objects at once, before
//   their finalisers run;
// - each distinct engine searcher is charged to the collector as external
//   memory while some object holds it (its files' bytes plus 1 MiB per file,
//   a map being a scarce slot of its own), so stale snapshots make the
//   collector run;
// - one snapshot, one object: a request for the searcher of a live object
//   gets that object (LiveSearcherObject), so a loop that asks for searchers
//   without yielding makes no garbage while the index does not change (the
//   payloads of dead objects are freed only by finalisers, after the event
//   loop turns).
#pragma once

#include <node_api.h>

#include <memory>

#include "reader/searcher.h"

namespace quarnel::js {

struct SearcherPayload;

// Registers `object`, the new wrapper of `payload` (whose searcher is set).
void TrackSearcher(napi_env env, napi_value object, SearcherPayload* payload);
// Called by the payload's destructor: forgets it and releases its charge.
void UntrackSearcher(SearcherPayload* payload);
// Releases the snapshots of tracked objects the collector has freed.
void SweepSearchers(napi_env env);
// The live object of this environment that was tracked last for `searcher`,
// or nullptr when there is none.
napi_value LiveSearcherObject(napi_env env, const Searcher* searcher);

}  // namespace quarnel::js
