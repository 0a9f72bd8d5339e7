/*
 * Pairs the nodes of a graph with their mirror images along a given direction, or along the best
 * of 21 directions tried in turn. Run counts neighbours and floods the graph into parts once; each
 * pass then lists candidate partners, orders the neighbours, searches pairs of equal-sized parts
 * by backtracking and picks the part assignment with the highest total. The search writes the
 * nodes' partner fields and undoes them again, results keeps the best pairing per opposite part,
 * and resultPartner receives the answer. The searches draw on one work budget, and a stopped run
 * clears its answers.
 */
#include "engine/modeling/mirror/PartMatcher.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>

#include "engine/base/CrAlloc.h"
#include "engine/base/CrError.h"
#include "engine/base/CrMPtrArray.h"

namespace {

// The band round the mirror direction inside which a segment joins a candidate pair.
constexpr double kCandidateBand = 0.36;
// The first of the 21 directions and the step between them: 0.3 pi down to -0.3 pi.
constexpr double kFirstDirectionAngle = 0.9424777960769369;
constexpr double kDirectionSpan = 1.8849555921538739;
constexpr int32_t kDirectionCount = 21;
// A start node has fewer neighbours than this.
constexpr int32_t kStartKeyBound = 10000;

// The new record goes in front of next, so lists built this way run from the newest entry to the
// oldest.
CrMMatchLink* NewLink(CrMMatchNode* node, double weight, CrMMatchLink* next) {
  void* block = CrAlloc(sizeof(CrMMatchLink));
  if (!block) {
    CrSetNoMemory();
    return nullptr;
  }
  return new (block) CrMMatchLink{node, weight, next};
}

void FreeLinks(CrMMatchLink* link) {
  while (link) {
    CrMMatchLink* next = link->next;
    CrFree(link);
    link = next;
  }
}

// Allocates count zeroed entries of T; null with no memory recorded when it cannot.
template <class T>
T* NewTable(int64_t count) {
  // count must not be negative, as it is converted to an unsigned size; callers that may have
  // nothing to store ask for one entry. BuildMembers relies on the zeroed counters.
  const std::size_t bytes = static_cast<std::size_t>(count) * sizeof(T);
  void* block = CrAlloc(bytes);
  if (!block) {
    CrSetNoMemory();
    return nullptr;
  }
  std::memset(block, 0, bytes);
  return static_cast<T*>(block);
}

}  // namespace

// ---- nodes ----

bool CrMMatchNode::AddNeighbour(CrMMatchNode* node) {
  CrMMatchLink* link = NewLink(node, 0.0, neighbours);
  if (!link) return false;
  neighbours = link;
  return true;
}

bool CrMMatchNode::AddCandidate(CrMMatchNode* node, double weight) {
  CrMMatchLink* link = NewLink(node, weight, candidates);
  if (!link) return false;
  candidates = link;
  return true;
}

void CrMMatchNode::FreeCandidates() {
  FreeLinks(candidates);
  candidates = nullptr;
}

void CrMMatchNode::Free() {
  FreeLinks(neighbours);
  neighbours = nullptr;
  FreeCandidates();
  CrFree(results);
  results = nullptr;
}

bool CrMMatchNode::HasNeighbour(const CrMMatchNode* node) const {
  for (const CrMMatchLink* link = neighbours; link; link = link->next)
    if (link->node == node) return true;
  return false;
}

// scanned receives the number of records looked at, the match included, so that the caller can
// charge the walk to its budget: a match in third place gives 3, a miss the length of the list.
const CrMMatchLink* CrMMatchNode::CandidateFor(const CrMMatchNode* node, int64_t* scanned) const {
  int64_t count = 0;
  const CrMMatchLink* link = candidates;
  for (; link; link = link->next) {
    ++count;
    if (link->node == node) break;
  }
  if (scanned) *scanned = count;
  return link;
}

// ---- the graph holder ----

bool CrMMatchGraph::AllocateNodes(int32_t count) {
  Clear();
  if (count <= 0) return true;
  // The nodes lie in one block, so comparing their addresses compares their indices.
  // BuildCandidates and MatchParts rely on this for vertex order.
  void* block = CrAlloc(static_cast<std::size_t>(count) * sizeof(CrMMatchNode));
  if (!block) {
    CrSetNoMemory();
    return false;
  }
  firstNode = static_cast<CrMMatchNode*>(block);
  for (int32_t i = 0; i < count; ++i) new (firstNode + i) CrMMatchNode();
  for (int32_t i = 0; i + 1 < count; ++i) firstNode[i].next = firstNode + i + 1;
  nodeCount_ = count;
  return true;
}

void CrMMatchGraph::Clear() {
  while (parts) {
    CrMMatchPart* next = parts->next;
    CrFree(parts->scores);
    CrFree(parts);
    parts = next;
  }
  // The nodes own their link lists and results, so these go before the block that holds the nodes,
  // while nodeCount_ still has the old count.
  for (int32_t i = 0; i < nodeCount_; ++i) firstNode[i].Free();
  CrFree(firstNode);
  firstNode = nullptr;
  nodeCount_ = 0;
}

// ---- the pair stack ----

CrMPairStack::~CrMPairStack() {
  while (top_) {
    Cell* next = top_->next;
    CrFree(top_);
    top_ = next;
  }
}

bool CrMPairStack::Pop(CrMMatchNode** node, CrMMatchLink** link) {
  if (!top_) {
    *node = nullptr;
    *link = nullptr;
    return false;
  }
  Cell* cell = top_;
  *node = cell->node;
  *link = cell->link;
  top_ = cell->next;
  CrFree(cell);
  return true;
}

bool CrMPairStack::Push(CrMMatchNode* node, CrMMatchLink* link) {
  void* block = CrAlloc(sizeof(Cell));
  if (!block) {
    CrSetNoMemory();
    return false;
  }
  top_ = new (block) Cell{node, link, top_};
  return true;
}

// ---- the matcher ----

CrMPartMatcher::~CrMPartMatcher() { FreeMembers(); }

// graph_ and stack_ are borrowed for the length of the call. The parts, candidate lists and
// results stay on the graph until a later run or Clear frees them.
void CrMPartMatcher::Run(CrMMatchGraph& graph, const CrVec3* direction) {
  CrMPairStack stack;
  graph_ = &graph;
  stack_ = &stack;
  matched_ = 0;
  target_ = 0;
  // Lasts through all directions, so a later pass replaces the answer only with a strictly higher
  // total.
  bestTotal_ = -4.0;
  work_ = 0;
  depth_ = 0;
  passes_ = 0;
  exhausted_ = false;
  // Answers of an earlier run over the same graph must not pass for this run's.
  ClearResults();

  // Neighbour counts and parts do not depend on the direction, so they are built once, before
  // BuildCandidates compares the keys.
  CountLinks();
  BuildParts();
  for (int32_t i = 0; i < kDirectionCount && !Stopped(); ++i) {
    if (direction && i > 0) break;
    CrVec3 along = {0.0, 0.0, 0.0};
    if (direction) {
      along = *direction;
    } else {
      const double angle = kFirstDirectionAngle - i * kDirectionSpan / (kDirectionCount - 1);
      along = {std::cos(angle), std::sin(angle), 0.0};
    }
    ++passes_;
    BuildCandidates(along);
    if (Stopped()) break;
    OrderNeighbours();
    if (Stopped()) break;
    ScorePartPairs();
    if (Stopped()) break;
    ChooseAndCopy();
  }
  // A run cut short answers nothing rather than the best of what it saw.
  if (Stopped()) ClearResults();
  FreeMembers();
  stack_ = nullptr;
  graph_ = nullptr;
}

// Charges steps to the budget of the whole run, not of one direction. Reaching workLimit_ exactly
// is still allowed; the first step beyond it declines the run, and from then on each call returns
// false.
bool CrMPartMatcher::Spend(int64_t steps) {
  if (exhausted_) return false;
  work_ += steps;
  if (work_ <= workLimit_) return true;
  Decline();
  return false;
}

void CrMPartMatcher::Decline() {
  if (exhausted_) return;
  exhausted_ = true;
  // A failure already recorded is not covered by the notice.
  if (!CrFailed()) CrSetNotice(kCrNoticeDeclined);
}

bool CrMPartMatcher::Stopped() const { return exhausted_ || CrFailed(); }

void CrMPartMatcher::ClearResults() {
  for (int32_t i = 0; i < graph_->NodeCount(); ++i) graph_->NodeAt(i)->resultPartner = nullptr;
}

void CrMPartMatcher::CountLinks() {
  for (int32_t i = 0; i < graph_->NodeCount(); ++i) {
    CrMMatchNode* node = graph_->NodeAt(i);
    int32_t count = 0;
    for (const CrMMatchLink* link = node->neighbours; link; link = link->next) ++count;
    node->key = count;
  }
}

void CrMPartMatcher::ResetPartners() {
  for (int32_t i = 0; i < graph_->NodeCount(); ++i) {
    CrMMatchNode* node = graph_->NodeAt(i);
    node->partner = node->fixedPartner;
  }
}

// Members had no fixed partner when the parts were built, so this leaves them unpaired.
void CrMPartMatcher::ResetPartnersOf(int32_t part) {
  for (int32_t i = memberStart_[part]; i < memberStart_[part + 1]; ++i)
    memberNodes_[i]->partner = memberNodes_[i]->fixedPartner;
}

void CrMPartMatcher::FreeParts() {
  CrMMatchGraph& graph = *graph_;
  while (graph.parts) {
    CrMMatchPart* next = graph.parts->next;
    CrFree(graph.parts->scores);
    CrFree(graph.parts);
    graph.parts = next;
  }
  for (int32_t i = 0; i < graph.NodeCount(); ++i) {
    CrFree(graph.NodeAt(i)->results);
    graph.NodeAt(i)->results = nullptr;
  }
}

void CrMPartMatcher::FreeMembers() {
  CrFree(memberNodes_);
  CrFree(memberStart_);
  CrFree(partsByNumber_);
  memberNodes_ = nullptr;
  memberStart_ = nullptr;
  partsByNumber_ = nullptr;
  partCount_ = 0;
}

// ResetPartners comes first because partner then tells the fixed nodes apart. They get part -1 and
// the flood does not cross them, so free nodes joined only through fixed ones fall into different
// parts. Part numbers start at 1, which leaves 0 for nodes not yet reached and for parts not yet
// assigned.
void CrMPartMatcher::BuildParts() {
  ResetPartners();
  FreeParts();
  FreeMembers();
  CrMMatchGraph& graph = *graph_;
  int64_t unpaired = 0;
  for (int32_t i = 0; i < graph.NodeCount(); ++i) {
    CrMMatchNode* node = graph.NodeAt(i);
    node->part = node->partner ? -1 : 0;
    if (!node->partner) ++unpaired;
  }
  int32_t k = 1;
  for (int32_t i = 0; i < graph.NodeCount(); ++i) {
    CrMMatchNode* node = graph.NodeAt(i);
    if (node->part != 0) continue;
    int32_t count = 0;
    FloodPart(node, k, count);
    if (Stopped()) return;
    void* block = CrAlloc(sizeof(CrMMatchPart));
    if (!block) {
      CrSetNoMemory();
      return;
    }
    CrMMatchPart* part = new (block) CrMMatchPart();
    part->number = k;
    part->size = count;
    part->next = graph.parts;
    graph.parts = part;
    ++k;
  }
  partCount_ = k - 1;
  // Every part node keeps a result per part number and every part a score per part
  // number: both grow with the square of the input, so a graph too large for them is
  // declined before anything is allocated.
  const int64_t entries = int64_t{k} + 1;
  // Dividing the limit avoids a product that could overflow. With 3 parts and 10 free nodes,
  // entries is 5 and the 13 tables hold 65 entries together.
  if ((unpaired + partCount_) > kMaxTableEntries / entries) {
    Decline();
    return;
  }
  for (int32_t i = 0; i < graph.NodeCount(); ++i) {
    CrMMatchNode* node = graph.NodeAt(i);
    if (node->part <= 0) continue;
    node->results = NewTable<CrMMatchNode*>(entries);
    if (!node->results) return;
  }
  for (CrMMatchPart* part = graph.parts; part; part = part->next) {
    part->scores = NewTable<double>(entries);
    if (!part->scores) return;
    // -1 stands for no match found; a pairing that Evaluate accepts scores at least 0.
    for (int64_t j = 0; j < entries; ++j) part->scores[j] = -1.0;
  }
  BuildMembers();
}

// Groups the free nodes by part with a counting sort: part p occupies memberNodes_ from
// memberStart_[p] up to, but not including, memberStart_[p + 1]. Sizes are counted one slot ahead
// and then summed: parts of 3 and 2 nodes put 3 and 2 in slots 2 and 3, which become starts 0 and
// 3 and the end 5.
bool CrMPartMatcher::BuildMembers() {
  CrMMatchGraph& graph = *graph_;
  memberStart_ = NewTable<int32_t>(int64_t{partCount_} + 2);
  partsByNumber_ = NewTable<CrMMatchPart*>(int64_t{partCount_} + 1);
  if (!memberStart_ || !partsByNumber_) return false;
  int32_t total = 0;
  for (int32_t i = 0; i < graph.NodeCount(); ++i) {
    const CrMMatchNode* node = graph.NodeAt(i);
    if (node->part > 0) {
      ++memberStart_[node->part + 1];
      ++total;
    }
  }
  memberNodes_ = NewTable<CrMMatchNode*>(total > 0 ? total : 1);
  if (!memberNodes_) return false;
  for (int32_t p = 1; p <= partCount_; ++p) memberStart_[p + 1] += memberStart_[p];
  // Filled in node order, so that each part's nodes keep the order of the vertices.
  int32_t* fill = NewTable<int32_t>(int64_t{partCount_} + 1);
  if (!fill) return false;
  for (int32_t i = 0; i < graph.NodeCount(); ++i) {
    CrMMatchNode* node = graph.NodeAt(i);
    if (node->part > 0) memberNodes_[memberStart_[node->part] + fill[node->part]++] = node;
  }
  CrFree(fill);
  for (CrMMatchPart* part = graph.parts; part; part = part->next) partsByNumber_[part->number] = part;
  return true;
}

CrMMatchPart* CrMPartMatcher::PartNumbered(int32_t number) const { return partsByNumber_[number]; }

void CrMPartMatcher::FloodPart(CrMMatchNode* node, int32_t k, int32_t& count) {
  if (node->part != 0) return;
  // An explicit list of nodes still to spread from, so that a long part cannot run the
  // call stack out; the nodes reached, and so the part, are those of a recursive flood.
  CrMPtrArray<CrMMatchNode> pending;
  node->part = k;
  ++count;
  if (!pending.AddOrFail(node)) return;
  while (!pending.IsEmpty()) {
    CrMMatchNode* from = pending[pending.Count() - 1];
    pending.RemoveAt(pending.Count() - 1);
    for (CrMMatchLink* link = from->neighbours; link; link = link->next) {
      CrMMatchNode* to = link->node;
      if (to->part != 0) continue;
      // Marked on entering the list, not on leaving it, so a node reached by several links enters
      // and is counted once.
      to->part = k;
      ++count;
      if (!pending.AddOrFail(to)) return;
    }
  }
}

void CrMPartMatcher::BuildCandidates(const CrVec3& direction) {
  CrMMatchGraph& graph = *graph_;
  const double length = std::sqrt(direction.x * direction.x + direction.y * direction.y + direction.z * direction.z);
  if (!std::isfinite(length) || length <= 0.0) {
    Decline();
    return;
  }
  const CrVec3 d = {direction.x / length, direction.y / length, direction.z / length};
  for (int32_t i = 0; i < graph.NodeCount(); ++i) graph.NodeAt(i)->FreeCandidates();

  // Only nodes of equal key can be candidates of one another: the free nodes sorted by
  // key, then by vertex order, put each node's possible partners right after it, and each
  // node's list comes out as a walk over all later nodes in vertex order would give it.
  int32_t freeCount = 0;
  for (int32_t i = 0; i < graph.NodeCount(); ++i)
    if (!graph.NodeAt(i)->fixedPartner) ++freeCount;
  CrMMatchNode** order = NewTable<CrMMatchNode*>(freeCount > 0 ? freeCount : 1);
  if (!order) return;
  int32_t n = 0;
  for (int32_t i = 0; i < graph.NodeCount(); ++i)
    if (!graph.NodeAt(i)->fixedPartner) order[n++] = graph.NodeAt(i);
  std::sort(order, order + n,
            [](const CrMMatchNode* a, const CrMMatchNode* b) { return a->key != b->key ? a->key < b->key : a < b; });
  int64_t made = 0;
  for (int32_t i = 0; i < n && !Stopped(); ++i) {
    CrMMatchNode* a = order[i];
    for (int32_t j = i + 1; j < n && order[j]->key == a->key; ++j) {
      if (!Spend(1)) break;
      CrMMatchNode* b = order[j];
      // p is the unit vector in xy at right angles to the segment from a to b, so for a direction
      // in the xy plane c is the sine of the angle between them, and the band admits about 21
      // degrees. With d = (1, 0, 0) and a at (0, 0), b at (3, 1) gives c = 0.316 and weight 0.044,
      // while b at (2, 1) gives 0.447 and is dropped.
      CrVec3 p = {a->y - b->y, b->x - a->x, 0.0};
      const double squared = p.x * p.x + p.y * p.y;
      if (squared <= 1e-16) {
        // Nodes that coincide in xy have no segment direction. The z axis makes c zero for a
        // direction in the xy plane, so they stay candidates with the full weight of 0.36.
        p = {0.0, 0.0, 1.0};
      } else {
        const double norm = std::sqrt(squared);
        p = {p.x / norm, p.y / norm, 0.0};
      }
      const double c = std::fabs(d.x * p.x + d.y * p.y + d.z * p.z);
      if (!(c < kCandidateBand)) continue;
      if (++made > kMaxCandidates) {
        Decline();
        break;
      }
      const double weight = kCandidateBand - c;
      // Each pair is recorded on one node only, the one farther along d, so that Evaluate counts
      // it once. With d = (1, 0, 0), a at x = 0 and b at x = 3, the product is -3 and b lists a;
      // at zero, a lists b.
      const bool added =
          d.x * (a->x - b->x) + d.y * (a->y - b->y) < 0.0 ? b->AddCandidate(a, weight) : a->AddCandidate(b, weight);
      // The loops are left by break, not return, so that order is still freed below.
      if (!added) break;
    }
  }
  CrFree(order);
  if (Stopped()) return;
  // A node may be its own partner: it then lies on the mirror plane.
  for (int32_t i = 0; i < graph.NodeCount(); ++i) {
    // Added last, the node itself heads its list and is tried first. Its zero weight adds nothing
    // to a score, and InOppositePart rejects it when two different parts are matched.
    CrMMatchNode* node = graph.NodeAt(i);
    if (!node->fixedPartner && !node->AddCandidate(node, 0.0)) return;
  }
}

// Only one node of a pair lists the other, and MatchRecursive seeks partners through the list of
// the node it reaches. Putting the listing node ahead of the listed one lets the walk meet first
// the end that can make the pair. For example, neighbours A, B, C where C lists A become C, A, B.
void CrMPartMatcher::OrderNeighbours() {
  CrMMatchGraph& graph = *graph_;
  CrMPtrArray<CrMMatchLink> list;
  CrMPtrArray<CrMMatchLink> original;
  CrMPtrArray<CrMMatchLink> moved;
  CrMPtrArray<CrMMatchLink> rest;
  for (int32_t i = 0; i < graph.NodeCount(); ++i) {
    CrMMatchNode* node = graph.NodeAt(i);
    if (node->fixedPartner) continue;
    list.Empty();
    original.Empty();
    for (CrMMatchLink* link = node->neighbours; link; link = link->next) {
      if (!list.AddOrFail(link) || !original.AddOrFail(link)) return;
    }
    // From the last record to the first: the records after r whose nodes have r's node
    // among their candidates move to stand right before r, in their order.
    for (int32_t k = original.Count() - 1; k >= 0; --k) {
      CrMMatchLink* r = original[k];
      const int32_t at = list.IndexOf(r);
      if (!Spend(list.Count())) return;
      moved.Empty();
      rest.Empty();
      for (int32_t j = at + 1; j < list.Count(); ++j) {
        CrMMatchLink* after = list[j];
        bool candidate = false;
        int64_t scanned = 0;
        for (const CrMMatchLink* c = after->node->candidates; c && !candidate; c = c->next) {
          ++scanned;
          candidate = c->node == r->node;
        }
        if (!Spend(scanned + 1)) return;
        if (!(candidate ? moved : rest).AddOrFail(after)) return;
      }
      int32_t to = at;
      for (CrMMatchLink* link : moved) list[to++] = link;
      list[to++] = r;
      for (CrMMatchLink* link : rest) list[to++] = link;
    }
    // The existing records are relinked in place, so the next direction starts from this order.
    for (int32_t j = 0; j < list.Count(); ++j) list[j]->next = j + 1 < list.Count() ? list[j + 1] : nullptr;
    node->neighbours = list.IsEmpty() ? nullptr : list[0];
  }
}

void CrMPartMatcher::ScorePartPairs() {
  for (CrMMatchPart* p = graph_->parts; p; p = p->next) {
    for (CrMMatchPart* q = p; q; q = q->next) {
      if (!Spend(1)) return;
      // Scores of the previous direction are dropped. The results entries are not, but they are
      // read only where the new score is at least 0, and then Evaluate has rewritten them.
      p->scores[q->number] = -1.0;
      q->scores[p->number] = -1.0;
      if (p->size != q->size) continue;
      // The search touches the partners of these two parts' nodes alone.
      if (!Spend(int64_t{p->size} + q->size)) return;
      ResetPartnersOf(p->number);
      ResetPartnersOf(q->number);
      // The target counts nodes, as matched_ does: a pair adds 2 and a node that is its own
      // partner adds 1. Two parts of 5 need 10, one such part against itself needs 5.
      target_ = p->size + (q != p ? q->size : 0);
      MatchParts(p->number, q->number);
      if (Stopped()) return;
    }
  }
}

// When a part is matched with itself, partA_ equals partB_ and the part is its own opposite.
bool CrMPartMatcher::InOppositePart(const CrMMatchNode* node, const CrMMatchNode* other) const {
  const int32_t opposite = node->part == partA_ ? partB_ : partA_;
  return other->part == opposite;
}

// Tries each candidate of one start node and lets MatchRecursive spread from there along the
// neighbour links. Evaluate keeps the best complete pairing in bestScore_, which stays -1 when
// there is none.
double CrMPartMatcher::MatchParts(int32_t a, int32_t b) {
  partA_ = a;
  partB_ = b;
  bestScore_ = -1.0;
  // The start: the node of either part with the fewest neighbours; of equal ones a later
  // node takes over only when the current choice is one of its candidates across.
  CrMMatchNode* start = nullptr;
  int32_t startKey = kStartKeyBound;
  int32_t ia = memberStart_[a];
  // With a equal to b the second range is empty, so no node is visited twice.
  int32_t ib = a == b ? memberStart_[b + 1] : memberStart_[b];
  const int32_t endA = memberStart_[a + 1];
  const int32_t endB = memberStart_[b + 1];
  while (ia < endA || ib < endB) {
    CrMMatchNode* node = nullptr;
    if (ib >= endB || (ia < endA && memberNodes_[ia] < memberNodes_[ib]))
      node = memberNodes_[ia++];
    else
      node = memberNodes_[ib++];
    if (!Spend(1)) return bestScore_;
    if (node->key < startKey) {
      start = node;
      startKey = node->key;
    } else if (start && node->key == startKey) {
      const CrMMatchLink* link = FindCandidate(node, start);
      if (Stopped()) return bestScore_;
      // Only the start's own candidates are tried as its partner, so the node that lists the other
      // is the one to start from.
      if (link && InOppositePart(node, start)) start = node;
    }
  }
  if (start) {
    for (CrMMatchLink* link = start->candidates; link && !Stopped(); link = link->next) {
      CrMMatchNode* c = link->node;
      if (!InOppositePart(start, c)) continue;
      matched_ = c == start ? 1 : 2;
      start->partner = c;
      c->partner = start;
      MatchRecursive(start, start->neighbours);
      start->partner = nullptr;
      c->partner = nullptr;
    }
  }
  PartNumbered(a)->scores[b] = bestScore_;
  PartNumbered(b)->scores[a] = bestScore_;
  return bestScore_;
}

bool CrMPartMatcher::Adjacent(const CrMMatchNode* node, const CrMMatchNode* other) {
  int64_t scanned = 0;
  bool found = false;
  for (const CrMMatchLink* link = node->neighbours; link && !found; link = link->next) {
    ++scanned;
    found = link->node == other;
  }
  Spend(scanned);
  return found;
}

const CrMMatchLink* CrMPartMatcher::FindCandidate(const CrMMatchNode* holder, const CrMMatchNode* node) {
  int64_t scanned = 0;
  const CrMMatchLink* link = holder->CandidateFor(node, &scanned);
  Spend(scanned);
  return link;
}

// Checks that n with partner c fits beside its neighbour a, already paired with p: a link must
// have its mirror image. If n is its own partner, p must touch n too, unless a is also its own
// partner; if only a is, c must touch a. Otherwise p must touch c, and neither cross link p-n nor
// a-c may exist, so a quad a, n, c, p passes but one with a diagonal does not.
bool CrMPartMatcher::Compatible(const CrMMatchNode* a, const CrMMatchNode* n, const CrMMatchNode* c) {
  const CrMMatchNode* p = a->partner;
  const bool onPlane = p == a;
  if (c == n) return onPlane || Adjacent(p, n);
  if (onPlane) return Adjacent(a, c);
  if (Adjacent(p, n) || Adjacent(a, c)) return false;
  return Adjacent(p, c);
}

// Extends the pairing depth first. r is the next record of x's neighbours to look at, and stack_
// holds the walks suspended at earlier nodes. Unless the run stops, partners, matched_ and the
// stack are on return as they were on entry, which is what lets a caller try its next candidate.
void CrMPartMatcher::MatchRecursive(CrMMatchNode* x, CrMMatchLink* r) {
  if (Stopped() || !Spend(1)) return;
  // Each pairing and each neighbour passed nests one call deeper; a deeper search than
  // the call stack safely holds is declined.
  if (depth_ >= kMaxSearchDepth) {
    Decline();
    return;
  }
  struct Depth {
    int32_t& depth;
    explicit Depth(int32_t& d) : depth(++d) {}
    ~Depth() { --depth; }
  } nested(depth_);

  if (!r) {
    if (matched_ >= target_) {
      Evaluate();
      return;
    }
    CrMMatchNode* y = nullptr;
    CrMMatchLink* q = nullptr;
    // x's neighbours are done, so the walk suspended last resumes. With none left and nodes still
    // unpaired, this branch is a dead end.
    if (!stack_->Pop(&y, &q)) return;
    MatchRecursive(y, q);
    // Put back because the level that pushed this pair will pop it when it undoes its own step.
    stack_->Push(y, q);
    return;
  }
  CrMMatchNode* n = r->node;
  if (n->partner) {
    // Neighbours with a fixed partner come through here too: they constrain the pairing although
    // matched_ does not count them.
    if (!Compatible(x, n, n->partner) || Stopped()) return;
    if (matched_ < target_)
      MatchRecursive(x, r->next);
    else
      Evaluate();
    return;
  }
  for (CrMMatchLink* link = n->candidates; link; link = link->next) {
    CrMMatchNode* c = link->node;
    if (!Spend(1)) return;
    if (c->partner || c->key != n->key || !InOppositePart(n, c)) continue;
    if (!Compatible(x, n, c) || Stopped()) {
      if (Stopped()) return;
      continue;
    }
    const int32_t added = c == n ? 1 : 2;
    n->partner = c;
    c->partner = n;
    matched_ += added;
    // x's remaining neighbours wait until those of n have been followed. A null r->next is pushed
    // as well; resuming it just moves on to the next suspended walk.
    const bool pushed = stack_->Push(x, r->next);
    if (pushed) MatchRecursive(n, n->neighbours);
    // Both were unpaired before this step, so null restores them for the next candidate.
    n->partner = nullptr;
    c->partner = nullptr;
    matched_ -= added;
    if (!pushed || Stopped()) return;
    CrMMatchNode* y = nullptr;
    CrMMatchLink* q = nullptr;
    // The recursion leaves the stack as it found it, so this normally removes the pair pushed
    // above; any other cell belongs to another level and goes back.
    if (stack_->Pop(&y, &q) && (y != x || q != r->next)) {
      if (!stack_->Push(y, q)) return;
    }
  }
}

// Scores a pairing as the sum of squared xy distance times candidate weight. Each pair counts
// once, from the node that lists it, and nodes that are their own partner add nothing. Two nodes 2
// apart exactly along the direction give 4 * 0.36 = 1.44.
void CrMPartMatcher::Evaluate() {
  const int32_t a = partA_;
  const int32_t b = partB_;
  const int32_t lastA = memberStart_[a + 1];
  const int32_t firstB = a == b ? lastA : memberStart_[b];
  const int32_t lastB = a == b ? lastA : memberStart_[b + 1];
  if (!Spend(int64_t{lastA - memberStart_[a]} + (lastB - firstB))) return;
  double total = 0.0;
  const auto add = [&](int32_t from, int32_t to) {
    for (int32_t i = from; i < to; ++i) {
      const CrMMatchNode* node = memberNodes_[i];
      const CrMMatchNode* m = node->partner;
      if (!m || m == node) continue;
      const CrMMatchLink* link = FindCandidate(node, m);
      if (!link) continue;
      const double dx = node->x - m->x;
      const double dy = node->y - m->y;
      total += (dx * dx + dy * dy) * link->weight;
    }
  };
  add(memberStart_[a], lastA);
  add(firstB, lastB);
  // An equal total passes, so of equally good pairings the last one found is kept.
  if (Stopped() || total < bestScore_) return;
  bestScore_ = total;
  const auto keep = [&](int32_t from, int32_t to) {
    for (int32_t i = from; i < to; ++i) {
      CrMMatchNode* node = memberNodes_[i];
      // Indexed by the partner's part, so the best pairing with each opposite part survives until
      // AssignParts has decided which parts go together.
      if (node->partner) node->results[node->partner->part] = node->partner;
    }
  };
  keep(memberStart_[a], lastA);
  keep(firstB, lastB);
}

// improved_ concerns this direction alone, bestTotal_ the whole run. The partners are copied now
// because the next direction overwrites results. Nodes with a fixed partner are not members of a
// part, so their resultPartner stays null.
void CrMPartMatcher::ChooseAndCopy() {
  ResetPartners();
  for (CrMMatchPart* part = graph_->parts; part; part = part->next) {
    part->assignedPart = 0;
    part->bestPart = 0;
  }
  improved_ = false;
  if (graph_->parts) AssignParts(graph_->parts);
  if (Stopped() || !improved_) return;
  ClearResults();
  for (const CrMMatchPart* part = graph_->parts; part; part = part->next) {
    if (part->bestPart == 0) continue;
    for (int32_t i = memberStart_[part->number]; i < memberStart_[part->number + 1]; ++i) {
      CrMMatchNode* node = memberNodes_[i];
      node->resultPartner = node->results[part->bestPart];
    }
  }
}

// Walks through the ways of giving each part either itself or another part it matches, undoing
// each choice afterwards. Parts earlier in the list are already assigned, so only later ones are
// tried. Three parts that all match one another give four assignments: each on its own, or one of
// three pairs with the third part alone.
void CrMPartMatcher::AssignParts(CrMMatchPart* part) {
  if (!Spend(1)) return;
  CrMMatchPart* first = part;
  while (first && first->assignedPart != 0) {
    if (!Spend(1)) return;
    first = first->next;
  }
  if (!first) {
    TryAssignment();
    return;
  }
  for (CrMMatchPart* other = first; other && Spend(1); other = other->next) {
    if (other->assignedPart != 0) continue;
    // A part may stay with itself even at score -1, so one without a match does not block the
    // others.
    if (other != first && !(first->scores[other->number] >= 0.0)) continue;
    first->assignedPart = other->number;
    other->assignedPart = first->number;
    AssignParts(first->next);
    first->assignedPart = 0;
    other->assignedPart = 0;
  }
}

// A pair of parts adds its score twice, once from either side, and a part on its own without a
// match adds -1. Two parts that score 1.44 together and -1 alone give 2.88 as a pair against -2
// apart. Of equal totals the first one found stays.
void CrMPartMatcher::TryAssignment() {
  if (!Spend(partCount_)) return;
  double total = 0.0;
  for (const CrMMatchPart* part = graph_->parts; part; part = part->next) total += part->scores[part->assignedPart];
  if (!(total > bestTotal_)) return;
  bestTotal_ = total;
  improved_ = true;
  for (CrMMatchPart* part = graph_->parts; part; part = part->next) {
    part->bestPart = part->assignedPart;
    // 0 marks a part left without a match; ChooseAndCopy skips it and its nodes get no partner.
    if (part->assignedPart == part->number && part->scores[part->number] < 0.0) part->bestPart = 0;
  }
}
