// The client's reading of a trace reply: the listed variable lists, then the trace stream
// of records (emitter id, point count, points, with full output times and orientation
// vectors, then one entry per listed scalar and vector) ended by the int -1. The client
// knows how many records an emitter's streamline sends (two when both directions were
// asked for) and which records carry times: it says so. Plain C++ over the server
// library, for the scripted client and the tests.
#pragma once

#include <array>
#include <cstdio>
#include <functional>
#include <vector>

namespace varnix::client {

using Point3 = std::array<float, 3>;

struct TraceRecord {
  int id = -1;
  std::vector<Point3> points;
  std::vector<float> times;         // full output only
  std::vector<Point3> orientation;  // full output only
  std::vector<std::vector<float>> scalars;
  std::vector<std::vector<Point3>> vectors;
};

// One emitter's end of a streamline: its id and the result of its last pass.
struct TraceTrailer {
  int id = -1;
  int result = 0;
};

struct TraceReply {
  std::vector<int> scalar_list;
  std::vector<int> vector_list;
  std::vector<TraceRecord> records;
  std::vector<TraceTrailer> trailers;
};

// How the stream is laid out: `passes` records per emitter before its trailer (1 or 2;
// 0: records only, no trailers, as the pathline and particle-path streams; kSurfacePasses:
// as many records as a surface trace sends its points in), and whether the records carry
// times and orientations (full output).
inline constexpr int kSurfacePasses = -1;
struct TraceLayout {
  int passes = 1;
  bool full = true;
};

// The variable counts and lists of a reply, into the reply. 0, or -1 when the link fails
// or a count is out of reason.
int read_trace_lists(int link, TraceReply* reply);
// The records (and trailers) up to the closing -1, appended to the reply; ns and nv
// listed scalar and vector entries per record. With `each`, every record is handed to it
// instead of being kept (a long stream in little memory). 0, or -1.
int read_trace_records(int link, const TraceLayout& layout, int ns, int nv, TraceReply* reply,
                       const std::function<void(const TraceRecord&)>& each = nullptr);
// Both: the lists, then the stream with their counts.
int read_trace_reply(int link, const TraceLayout& layout, TraceReply* reply);

// A summary, one line per record (id, count, first and last point and time) and trailer.
void print_trace_reply(std::FILE* out, const TraceReply& reply);

}  // namespace varnix::client
