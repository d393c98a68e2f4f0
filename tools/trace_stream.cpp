/*
 * Reads a trace reply off the link strictly in the order it was sent, and prints a summary of it.
 * The sizes of the two variable lists decide how many scalar and vector arrays are read from each
 * record. Nothing in the stream describes its layout, so the caller's TraceLayout has to match the
 * request, or later words are taken for the wrong thing. After a -1 the link stands at an unknown
 * place in the stream.
 */
#include "tools/trace_stream.h"

#include "server/core/wire.h"

namespace varnix::client {

namespace {

// More points than a record may hold here: the stream is out of step.
constexpr int kMaxPoints = 1 << 24;

// Views the points as rows of three floats, so the wire calls fill the vector in place. The
// pointer is good only until the vector is resized.
float (*packed(std::vector<Point3>& v))[3] { return reinterpret_cast<float(*)[3]>(v.data()); }

// The arrays are sized from n before each read, and a counted array that arrives with any other
// length fails the record.
int read_record_body(int link, const TraceLayout& layout, int n, int ns, int nv, TraceRecord* r) {
  r->points.resize(static_cast<size_t>(n));
  if (ccrfl2_packed(link, 1, packed(r->points), n, 3) != 0) return -1;
  int count = 0;
  if (layout.full) {
    r->times.resize(static_cast<size_t>(n));
    if (ccrfar(link, 1, r->times.data(), n, &count) != 0 || count != n) return -1;
    r->orientation.resize(static_cast<size_t>(n));
    if (ccrfl2_packed(link, 1, packed(r->orientation), n, 3) != 0) return -1;
  }
  r->scalars.assign(static_cast<size_t>(ns), std::vector<float>(static_cast<size_t>(n)));
  for (auto& s : r->scalars)
    if (ccrfar(link, 1, s.data(), n, &count) != 0 || count != n) return -1;
  r->vectors.assign(static_cast<size_t>(nv), std::vector<Point3>(static_cast<size_t>(n)));
  for (auto& v : r->vectors)
    if (ccrnvec(link, 1, packed(v), n) != 0) return -1;
  return 0;
}

int read_list(int link, int count, std::vector<int>* list) {
  list->assign(static_cast<size_t>(count), 0);
  // Nothing is read for an empty list; reading an array here would eat the next value.
  if (count == 0) return 0;
  int got = 0;
  return ccriar(link, 1, list->data(), count, &got) == 0 && got == count ? 0 : -1;
}

}  // namespace

int read_trace_lists(int link, TraceReply* reply) {
  int ns = 0, nv = 0;
  if (ccrint(link, 1, &ns) != 0 || ccrint(link, 1, &nv) != 0) return -1;
  // Checked before the counts are used as sizes for allocation.
  if (ns < 0 || nv < 0 || ns > 300 || nv > 300) return -1;
  if (read_list(link, ns, &reply->scalar_list) != 0) return -1;
  return read_list(link, nv, &reply->vector_list);
}

int read_trace_records(int link, const TraceLayout& layout, int ns, int nv, TraceReply* reply,
                       const std::function<void(const TraceRecord&)>& each) {
  // Reused for every record, so a callback must copy whatever it wants to keep.
  TraceRecord r;
  for (;;) {
    int id = 0;
    if (ccrint(link, 1, &id) != 0) return -1;
    if (id == -1) return 0;
    if (layout.passes == kSurfacePasses) {
      // A surface trace's records hold one point or more; its trailer's second word, the
      // result, is never above 0.
      int n = 0;
      // No lower bound here, since the sign tells the two forms apart: the words 0 5 open a record
      // of five points for emitter 0, while 0 0 are its trailer.
      if (ccrint(link, 1, &n) != 0 || n > kMaxPoints) return -1;
      if (n < 1) {
        reply->trailers.push_back(TraceTrailer{id, n});
        continue;
      }
      r.id = id;
      if (read_record_body(link, layout, n, ns, nv, &r) != 0) return -1;
      if (each) each(r);
      else reply->records.push_back(r);
      continue;
    }
    const int records = layout.passes > 0 ? layout.passes : 1;
    for (int k = 0; k < records; ++k) {
      // The first record's id was already read above, where -1 would have ended the stream.
      if (k > 0 && ccrint(link, 1, &id) != 0) return -1;
      r.id = id;
      int n = 0;
      if (ccrint(link, 1, &n) != 0 || n < 0 || n > kMaxPoints) return -1;
      if (n == 0) {
        // An empty record has no body, so the previous record's data must be cleared out of r.
        r = TraceRecord{};
        r.id = id;
      } else if (read_record_body(link, layout, n, ns, nv, &r) != 0) return -1;
      if (each) each(r);
      else reply->records.push_back(r);
    }
    if (layout.passes > 0) {
      TraceTrailer t;
      if (ccrint(link, 1, &t.id) != 0 || ccrint(link, 1, &t.result) != 0) return -1;
      reply->trailers.push_back(t);
    }
  }
}

int read_trace_reply(int link, const TraceLayout& layout, TraceReply* reply) {
  if (read_trace_lists(link, reply) != 0) return -1;
  return read_trace_records(link, layout, static_cast<int>(reply->scalar_list.size()),
                            static_cast<int>(reply->vector_list.size()), reply);
}

// The process test parses these lines with sscanf and searches for them as text, so a change of
// wording has to be made there too. Trailers come after all records, not next to their own.
void print_trace_reply(std::FILE* out, const TraceReply& reply) {
  std::fprintf(out, "traces scalars %zu vectors %zu records %zu trailers %zu\n", reply.scalar_list.size(),
               reply.vector_list.size(), reply.records.size(), reply.trailers.size());
  for (const TraceRecord& r : reply.records) {
    std::fprintf(out, "record %d points %zu", r.id, r.points.size());
    if (!r.points.empty()) {
      const Point3& a = r.points.front();
      const Point3& b = r.points.back();
      std::fprintf(out, " first %g %g %g last %g %g %g", static_cast<double>(a[0]), static_cast<double>(a[1]),
                   static_cast<double>(a[2]), static_cast<double>(b[0]), static_cast<double>(b[1]),
                   static_cast<double>(b[2]));
    }
    if (!r.times.empty())
      std::fprintf(out, " time %g %g", static_cast<double>(r.times.front()), static_cast<double>(r.times.back()));
    std::fprintf(out, "\n");
  }
  for (const TraceTrailer& t : reply.trailers) std::fprintf(out, "trailer %d %d\n", t.id, t.result);
}

}  // namespace varnix::client
