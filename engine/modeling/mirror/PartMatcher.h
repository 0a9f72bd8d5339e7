#pragma once
// The part matcher: pairs the unpaired vertices of a mesh into mirror pairs. It works on a
// match graph the mesh builds (one node per vertex, in vertex order, with the vertex's 2-D
// position, its neighbours and the node of any partner the vertex already has) and never
// touches the mesh itself; the mesh reads each node's result partner back afterwards.
//
// The unpaired nodes fall into parts: connected pieces of the graph between already
// paired nodes. Every pair of equally large parts, and every part against itself, gets a
// score from a backtracking search for a mirror matching that maps graph edges onto graph
// edges; the pairing of parts with the highest total score wins. Without a given mirror
// direction the run tries 21 directions, from 0.3 pi down to -0.3 pi in steps of 0.03 pi,
// and keeps the best over all of them.
//
// A candidate partner of a node has the same number of neighbours (key) and lies along a
// segment within the 0.36 band of the direction; it is listed with the node that lies
// further along the direction, weighted 0.36 minus the band distance. A matching scores
// the sum, over its pairs, of the squared 2-D distance times that weight (self pairs add
// nothing). A pair of nodes only ever joins a node of one part to a node of the part it is
// matched against (or of the same part, when a part is matched against itself). A part
// chosen to pair with itself gives each node its mirror node inside the part, or the node
// itself when it lies on the mirror plane; every part can at least pair with itself that
// way, at score 0, unless a fixed pair beside it rules that out.
//
// The search is exponential in the size of a part and the choice of parts in their count,
// so a run is bounded: by a budget of work steps (candidate pair tests, search calls,
// neighbour scans, assignments tried), by the search's recursion depth and by the sizes of
// its tables. A run that reaches a bound stops, clears every result partner and records
// the declined notice; a run that runs out of memory stops, clears every result partner
// and records no memory. Either way the graph stays whole and frees cleanly.
//
// Ownership: every record hangs off the graph. Node lists and result arrays belong to
// their node, score arrays to their part; CrMMatchGraph::Clear (also run by its
// destructor) frees them all. All memory comes from CrAlloc.
#include <cstdint>

#include "engine/base/CrMUtils.h"

class CrMVertex;
class CrMMatchNode;

// One record of a node's neighbour list (weight 0.0) or candidate list.
struct CrMMatchLink {
  CrMMatchNode* node = nullptr;
  double weight = 0.0;
  CrMMatchLink* next = nullptr;
};

// One node per mesh vertex. The graph allocates the nodes as one array in vertex order
// and chains them in that order through next.
class CrMMatchNode {
 public:
  // Puts {node, 0.0} at the head of the neighbour list; false with no memory recorded
  // when the record cannot be allocated.
  bool AddNeighbour(CrMMatchNode* node);
  // Puts {node, weight} at the head of the candidate list; false with no memory recorded.
  bool AddCandidate(CrMMatchNode* node, double weight);
  // Frees the candidate list and empties it.
  void FreeCandidates();
  // Frees the neighbour and candidate records and the results array.
  void Free();
  // Whether node stands in the neighbour list.
  bool HasNeighbour(const CrMMatchNode* node) const;
  // The first candidate record of this node for node, or null; scanned (may be null) gets
  // the number of records looked at.
  const CrMMatchLink* CandidateFor(const CrMMatchNode* node, int64_t* scanned = nullptr) const;

  double x = 0.0, y = 0.0, z = 0.0;  // only x and y are used
  int32_t key = 0;                   // the number of neighbour records
  CrMMatchNode* partner = nullptr;   // the current partner during the search
  // The best partner found for this node when its part was matched against part i, at
  // index i; room for every part number of the current run.
  CrMMatchNode** results = nullptr;
  int32_t part = 0;  // -1 with a fixed partner, 0 while unassigned, then 1, 2, ...
  CrMMatchLink* candidates = nullptr;
  CrMVertex* vertex = nullptr;
  CrMMatchLink* neighbours = nullptr;
  CrMMatchNode* fixedPartner = nullptr;   // the node of the vertex's existing partner
  CrMMatchNode* next = nullptr;           // the next node in vertex order
  CrMMatchNode* resultPartner = nullptr;  // the matcher's answer, read by the mesh
};

// A part: a connected piece of unpaired nodes.
struct CrMMatchPart {
  int32_t number = 0;
  int32_t size = 0;          // nodes in the part
  int32_t assignedPart = 0;  // while assignments are tried; 0 none
  int32_t bestPart = 0;      // the chosen part; 0 none
  double* scores = nullptr;  // the score against part i, at index i
  CrMMatchPart* next = nullptr;
};

// The holder the mesh fills and hands to the matcher: the node array and the part list.
class CrMMatchGraph {
 public:
  CrMMatchGraph() = default;
  ~CrMMatchGraph() { Clear(); }
  CrMMatchGraph(const CrMMatchGraph&) = delete;
  CrMMatchGraph& operator=(const CrMMatchGraph&) = delete;

  // Frees what the graph holds, then allocates count nodes as one array with empty lists,
  // chained in order, firstNode at index 0. False with no memory recorded (the graph then
  // holds nothing) when the array cannot be allocated; count 0 gives an empty graph.
  bool AllocateNodes(int32_t count);
  // Node i of the array (0 <= i < NodeCount()).
  CrMMatchNode* NodeAt(int32_t index) { return firstNode + index; }
  int32_t NodeCount() const { return nodeCount_; }
  // Frees every part record with its scores, then every node's records and the node array.
  void Clear();

  CrMMatchNode* firstNode = nullptr;
  CrMMatchPart* parts = nullptr;

 private:
  int32_t nodeCount_ = 0;
};

// A last-in-first-out stack of (node, link record) pairs in separately allocated cells.
class CrMPairStack {
 public:
  CrMPairStack() = default;
  ~CrMPairStack();
  CrMPairStack(const CrMPairStack&) = delete;
  CrMPairStack& operator=(const CrMPairStack&) = delete;

  // Gives the top pair and removes it; null and null, and false, when the stack is empty.
  bool Pop(CrMMatchNode** node, CrMMatchLink** link);
  // False with no memory recorded when the cell cannot be allocated.
  bool Push(CrMMatchNode* node, CrMMatchLink* link);
  bool IsEmpty() const { return top_ == nullptr; }

 private:
  struct Cell {
    CrMMatchNode* node;
    CrMMatchLink* link;
    Cell* next;
  };
  Cell* top_ = nullptr;
};

class CrMPartMatcher {
 public:
  CrMPartMatcher() = default;
  ~CrMPartMatcher();
  CrMPartMatcher(const CrMPartMatcher&) = delete;
  CrMPartMatcher& operator=(const CrMPartMatcher&) = delete;

  // Bounds of one run. Each work step is a small, constant amount of work.
  static constexpr int64_t kDefaultWorkLimit = int64_t{1} << 27;
  static constexpr int32_t kMaxSearchDepth = 10000;
  // Result and score table entries (nodes or parts, times part numbers) and candidate
  // records held at once.
  static constexpr int64_t kMaxTableEntries = int64_t{1} << 22;
  static constexpr int64_t kMaxCandidates = int64_t{1} << 21;

  // The whole run over graph: with direction one pass along it, without one the 21
  // directions. Leaves the winner in the nodes' result partners; on a bound or out of
  // memory none is set (see the top of this file).
  void Run(CrMMatchGraph& graph, const CrVec3* direction);

  // The work steps a run may take before it declines; tests lower it.
  void SetWorkLimit(int64_t limit) { workLimit_ = limit; }
  // The directions the last run tried (1 or 21; fewer when it stopped early).
  int32_t PassCount() const { return passes_; }

 private:
  // ---- the steps of a run, in the order Run takes them; they work on the graph Run
  // was given ----
  // Every node's key := the number of its neighbour records.
  void CountLinks();
  // Resets partners, numbers the parts 1, 2, ... in node order (nodes with a partner get
  // -1), builds the part list and gives every node and part its table.
  void BuildParts();
  // Gives part number k to the unnumbered connected piece of unpaired nodes at node,
  // adding its size to count.
  void FloodPart(CrMMatchNode* node, int32_t k, int32_t& count);
  // Every node's current partner := its fixed partner.
  void ResetPartners();
  // Candidate partners for a mirror direction (normalised here).
  void BuildCandidates(const CrVec3& direction);
  // Moves neighbours that are candidates of one another next to each other.
  void OrderNeighbours();
  // Scores every pair of equally large parts, and every part against itself.
  void ScorePartPairs();
  // The best matching score of parts a and b (-1.0 when they have no complete matching),
  // written into both parts' scores.
  double MatchParts(int32_t a, int32_t b);
  // The backtracking search from node x at its neighbour record r (null: x is done).
  void MatchRecursive(CrMMatchNode* x, CrMMatchLink* r);
  // The edge rule: whether pairing n (a neighbour of a) with c keeps the edge a-n an edge
  // between the partners.
  bool Compatible(const CrMMatchNode* a, const CrMMatchNode* n, const CrMMatchNode* c);
  // Scores the current complete matching and keeps it in the results when not worse.
  void Evaluate();
  // Chooses the best pairing of parts and copies it into the result partners when it beats
  // every earlier direction.
  void ChooseAndCopy();
  // Enumerates the assignments of the parts from part on.
  void AssignParts(CrMMatchPart* part);
  // Evaluates the current assignment of parts.
  void TryAssignment();

  // Takes steps from the budget; false (and the run stopping) when it is spent.
  bool Spend(int64_t steps);
  void Decline();
  bool Stopped() const;
  bool Adjacent(const CrMMatchNode* node, const CrMMatchNode* other);
  const CrMMatchLink* FindCandidate(const CrMMatchNode* holder, const CrMMatchNode* node);
  bool InOppositePart(const CrMMatchNode* node, const CrMMatchNode* other) const;
  void ResetPartnersOf(int32_t part);
  void FreeParts();
  CrMMatchPart* PartNumbered(int32_t number) const;
  bool BuildMembers();
  void FreeMembers();
  void ClearResults();

  CrMMatchGraph* graph_ = nullptr;
  CrMPairStack* stack_ = nullptr;
  int32_t matched_ = 0;
  int32_t target_ = 0;
  double bestScore_ = -1.0;
  double bestTotal_ = -4.0;
  bool improved_ = false;
  // The two parts the search matches; a pair joins a node of one to a node of the other.
  int32_t partA_ = 0;
  int32_t partB_ = 0;
  int32_t partCount_ = 0;
  // The nodes of the parts grouped by part number; part k's run from memberStart_[k] to
  // memberStart_[k + 1].
  CrMMatchNode** memberNodes_ = nullptr;
  int32_t* memberStart_ = nullptr;
  CrMMatchPart** partsByNumber_ = nullptr;
  int64_t workLimit_ = kDefaultWorkLimit;
  int64_t work_ = 0;
  int32_t depth_ = 0;
  int32_t passes_ = 0;
  bool exhausted_ = false;
};
