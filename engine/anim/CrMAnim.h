#pragma once
// Folder engine/anim: keyframe animation: keys, tracks, animations and the animation
// list with its records. It uses engine/bone and everything below; the document, which
// owns the list, is reached through CrMAnimHost.
//
// Keyframe animation: keys, tracks of keys, animations and the document's list of them.
//
// A key holds the state of one animated channel at one frame: a view key the camera of a
// view, a pose key the pose of a bone object, a morph key the shape weights of one morph
// target name. A track is a named, numbered list of keys of one kind, kept sorted by
// strictly increasing frame; it evaluates itself at any frame by cubic Bezier
// interpolation, the control points chosen by the keys' interpolation kinds, into a
// scratch key that blends the neighbouring keys with the Bezier weights. An animation ties
// some of the document's top-level objects to a set of tracks; the document owns a list of
// animations and stores it in the extension block of its record.
//
// Records (integers by the stream's integer rule, doubles big-endian, names as 256-byte
// fields as they lie in memory). Every record begins with a u32 length of the whole record
// and ends with a u32 extension length whose bytes a newer writer may fill; writers store
// 0. A writer is called twice: with an out-pointer it only measures the record, then with
// the stream and that length, which it writes as the first word.
//
//   key (24 + kind part):   u32 length; u32 16 (base part length); u32 interpolation
//                           kind; u32 frame; u32 base extension length (+ bytes);
//                           kind part; u32 extension length (+ bytes)
//     view key part (64):   f64 angles x 3; u32 projection kind; u32 lens value;
//                           f64 look-at centre x 3; f64 distance          (record 88)
//     pose key part:        one pose record (CrMPose); writers store its length in
//                           its record length word, readers go by the bytes it
//                           takes                                         (24 + pose)
//     morph key part:       char[256] set name; u32 n; n x {char[256] shape; f64 weight}
//                                                                         (284 + 264 n)
//   track (276 + keys):     u32 length; u32 kind; u32 id; char[256] name; u32 n;
//                           n key records in frame order; u32 extension length
//   animation list (28 + animations): u32 length; u32 count; per animation u32 m,
//                           m x u32 index of the object among the document's children,
//                           u32 t, t track records; i32 current animation index; i32
//                           second setting; i32 current frame; i32 third setting; u32
//                           extension length. An empty list is 28 bytes.
//
// Reading treats the bytes as untrusted. Each reader is told how many bytes the enclosing
// record leaves for it (room); a record whose length word does not fit there, whose
// counts cannot fit in what is left of it, whose nested records or extension run past its
// end, whose length word disagrees with the bytes its fields take, that holds a double
// that is not a finite number, or that names an object index outside the document's
// children records a damaged file (kCrErrDamaged): the reader returns 0 and keeps nothing
// of the record (a track is left without keys, the list without animations). Names are
// terminated (byte 255 := 0). Keys are sorted by frame when a track is read, and of keys
// that share a frame only the first in file order is kept, so that evaluation never meets
// two keys at one frame. Running out of memory records (2, 1) and the reader returns 0.
// For well-formed records the written bytes equal the bytes read.
#include <cstddef>
#include <cstdint>

#include "engine/base/CrMPtrArray.h"

class CrMAnimRecordIn;
class CrMAnimHost;
class CrMObject;
class CrMPose;
class CrQFile;
class CrQView;

// How a key shapes the curve on either side of it.
enum CrMAnimInterpolation : int32_t {
  kCrInterpSmooth = 0,           // tangent: the mean of the slopes to both neighbours
  kCrInterpLinear = 1,           // tangent: straight at the other end of the segment
  kCrInterpFlat = 2,             // zero tangent on both sides
  kCrInterpLinearOutFlatIn = 3,  // linear where a segment leaves the key, flat where one enters
  kCrInterpFlatOutLinearIn = 4,  // flat where a segment leaves the key, linear where one enters
};

// Kinds of track; any value other than 0 and 1 holds morph keys.
enum CrMAnimTrackKind : int32_t { kCrTrackView = 0, kCrTrackPose = 1, kCrTrackMorph = 2 };

class CrMAnimKey {
 public:
  // The frame of an evaluation outside the keys: such a key is not applied.
  static constexpr int32_t kNoFrame = -100;
  // Length word, base part (16 bytes) and extension word.
  static constexpr int32_t kFixedBytes = 24;
  static constexpr int32_t kBasePartBytes = 16;

  // Keys come from the engine heap: a failed allocation yields null, no exception.
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* p) noexcept;

  CrMAnimKey() = default;
  virtual ~CrMAnimKey() = default;
  CrMAnimKey(const CrMAnimKey&) = delete;
  CrMAnimKey& operator=(const CrMAnimKey&) = delete;

  void SetKind(int32_t kind) { kind_ = kind; }
  int32_t GetKind() const { return kind_; }
  // Moving a key that lies in a track breaks the track's order: tracks move keys only
  // through their InsertKey and DeleteKey.
  void SetFrame(int32_t frame) { frame_ = frame; }
  int32_t GetFrame() const { return frame_; }
  // -1 for keys without a flag; a pose key's flag is its pin list's factors-in-use bit.
  virtual int32_t GetFlag() const { return -1; }
  virtual void SetFlag(int32_t value) {}
  // Takes the key's values from the live scene: the view, or the selected objects of the
  // document, and for a morph key the morph target called name.
  virtual void Capture(CrMAnimHost* document, CrQView* view, const char* name) {}
  // Apply, unless the frame is kNoFrame.
  void ApplyIfValid(CrMAnimHost* document, CrQView* view);
  // Puts the key's values back into the view or onto the selected objects.
  virtual void Apply(CrMAnimHost* document, CrQView* view) {}
  // Adds weights[i] times keys[i] to this key, for every i whose weight is not 0.0 (a NaN
  // weight counts) and whose key is not null. This key is the accumulator: blend into a
  // fresh key. Keys of another kind are passed over.
  virtual void Blend(int32_t n, CrMAnimKey* const* keys, const double* weights) {}
  // The key record; with sizeOut only its length.
  void Write(CrQFile* file, int32_t* sizeOut, int32_t lengthWord) const;
  // Reads a key record of this key's kind that must fit in room bytes; returns its length
  // word, or 0 on failure (see the top of this file).
  int32_t Read(CrQFile* file, int64_t room);

  // The least length of a key record of a track of the given kind.
  static int32_t MinRecordBytes(int32_t trackKind);

 protected:
  // The kind part of the record: its length, writing it, reading it (false on failure,
  // recorded), and forgetting a half-read one.
  virtual int32_t KindPartBytes() const { return 0; }
  virtual int32_t MinKindPartBytes() const { return 0; }
  virtual void WriteKindPart(CrQFile* file) const {}
  virtual bool ReadKindPart(CrQFile* file, CrMAnimRecordIn* in) { return true; }
  virtual void ClearKindPart() {}

 private:
  int32_t kind_ = kCrInterpSmooth;
  int32_t frame_ = 0;
};

// A view's camera as a view key keeps it. The lens value is the view's view angle in
// degrees.
struct CrMAnimCamera {
  double angles[3];  // yaw, pitch, roll in radians
  int32_t projectionKind;
  int32_t lens;
  double centre[3];
  double distance;
};

class CrMAnimViewKey : public CrMAnimKey {
 public:
  static constexpr int32_t kKindPartBytes = 64;

  CrMAnimViewKey();  // every value 0

  CrMAnimCamera& Camera() { return camera_; }
  const CrMAnimCamera& Camera() const { return camera_; }

  // Reads the view's angles, projection kind, view angle, look-at centre and distance.
  void Capture(CrMAnimHost* document, CrQView* view, const char* name) override;
  // Makes the view's context current, then sets the values in that order. Nothing
  // without a view.
  void Apply(CrMAnimHost* document, CrQView* view) override;
  // Angles, centre and distance add up weighted; the projection kind is the last taken
  // key's; the lens value is blended in whole hundredths: lens += trunc(100 w) x lens_i
  // for each key, then lens := lens / 100 truncated (so the keys 30 and 31 at 0.5 give 30).
  void Blend(int32_t n, CrMAnimKey* const* keys, const double* weights) override;

 protected:
  int32_t KindPartBytes() const override { return kKindPartBytes; }
  int32_t MinKindPartBytes() const override { return kKindPartBytes; }
  void WriteKindPart(CrQFile* file) const override;
  bool ReadKindPart(CrQFile* file, CrMAnimRecordIn* in) override;
  void ClearKindPart() override;

 private:
  CrMAnimCamera camera_;
};

class CrMAnimPoseKey : public CrMAnimKey {
 public:
  // Makes the key's pose; when memory runs out the pose stays null (nothing recorded).
  CrMAnimPoseKey();
  ~CrMAnimPoseKey() override;

  CrMPose* GetPose() const { return pose_; }

  // 1 when the pose's length factors are in use, else 0.
  int32_t GetFlag() const override;
  void SetFlag(int32_t value) override;
  // The first bone object among the meshes of the selected objects; none is an internal
  // error (callers capture a pose only for an object with bones). The pose is emptied and
  // filled with that bone object's current pose.
  void Capture(CrMAnimHost* document, CrQView* view, const char* name) override;
  // The pose goes to the character holding that bone object (the document's pose
  // application, keeping the transforms); nothing without one or with an error pending.
  void Apply(CrMAnimHost* document, CrQView* view) override;
  // The pose is zeroed, then each key's pose is added with its weight.
  void Blend(int32_t n, CrMAnimKey* const* keys, const double* weights) override;

 protected:
  int32_t KindPartBytes() const override;
  int32_t MinKindPartBytes() const override;
  void WriteKindPart(CrQFile* file) const override;
  bool ReadKindPart(CrQFile* file, CrMAnimRecordIn* in) override;
  void ClearKindPart() override;

 private:
  CrMPose* pose_ = nullptr;
};

// One shape of a morph key: a shape name of the morph target and its weight.
struct CrMAnimMorphItem {
  char name[256];
  double weight;
};

class CrMAnimMorphKey : public CrMAnimKey {
 public:
  static constexpr int32_t kItemBytes = 264;
  // Set name and item count.
  static constexpr int32_t kMinKindPartBytes = 260;

  CrMAnimMorphKey();  // empty set name, no items

  const char* GetSetName() const { return setName_; }
  // At most 255 characters are kept; the rest of the field is cleared.
  void SetSetName(const char* name);
  int32_t ItemCount() const { return items_.Count(); }
  const CrMAnimMorphItem& Item(int32_t i) const { return items_[i]; }
  // Appends {name, weight}; no memory recorded and false when the list cannot grow.
  bool AddItem(const char* name, double weight);
  void ClearItems();

  // The set name := name; then one item per morph of that set in the document's morph
  // list, in list order, with the morph's weight, leaving out the shapes whose weight is
  // below 1e-8 in absolute value. No memory: recorded, stops.
  void Capture(CrMAnimHost* document, CrQView* view, const char* name) override;
  // Without items the set goes back to its base shape on the meshes of the selected
  // objects; otherwise its shapes are applied there with the items' weights.
  void Apply(CrMAnimHost* document, CrQView* view) override;
  // The set name is taken from each key; each of its items adds its weighted weight to
  // the item of the same shape name, or is appended. No memory: recorded, stops.
  void Blend(int32_t n, CrMAnimKey* const* keys, const double* weights) override;

 protected:
  int32_t KindPartBytes() const override;
  int32_t MinKindPartBytes() const override { return kMinKindPartBytes; }
  void WriteKindPart(CrQFile* file) const override;
  bool ReadKindPart(CrQFile* file, CrMAnimRecordIn* in) override;
  void ClearKindPart() override { ClearItems(); }

 private:
  char setName_[256];
  CrMArray<CrMAnimMorphItem> items_;
};

class CrMAnimTrack {
 public:
  static constexpr int32_t kNameBytes = 256;
  // Length, kind, id, name, count and extension words.
  static constexpr int32_t kFixedBytes = 276;

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* p) noexcept;

  // Kind 0, id -1, empty name, no keys.
  CrMAnimTrack();
  // Deletes every key.
  virtual ~CrMAnimTrack();
  CrMAnimTrack(const CrMAnimTrack&) = delete;
  CrMAnimTrack& operator=(const CrMAnimTrack&) = delete;

  const char* Name() const { return name_; }
  // Copies the 256-byte name field.
  void GetName(char out[kNameBytes]) const;
  int32_t GetId() const { return id_; }
  void SetId(int32_t id) { id_ = id; }
  int32_t GetKind() const { return kind_; }
  // At most 255 characters of name are kept; the rest of the field is cleared.
  void Set(int32_t id, int32_t kind, const char* name);
  // A blank key of the track's kind; null when memory runs out (nothing recorded).
  CrMAnimKey* NewKey() const;
  // The key at frame and its index (when index is given); null when none.
  CrMAnimKey* FindKey(int32_t frame, int32_t* index) const;
  // Puts key into its place by frame with its frame set to frame, and takes it: true.
  // When a key with that frame exists, or memory runs out (recorded), nothing changes
  // and false: the key stays the caller's.
  bool InsertKey(int32_t frame, CrMAnimKey* key);
  // Takes out and deletes the key at frame; nothing when there is none.
  void DeleteKey(int32_t frame);
  // Takes out the key at frame, which becomes the caller's; null when there is none.
  CrMAnimKey* TakeKey(int32_t frame);
  // The key at frame when there is one (out all null). Otherwise null, with out[1] and
  // out[2] the keys just before and after frame and out[0] and out[3] the next ones
  // outward, each outer one repeating its inner one at the ends of the track; when frame
  // is outside the keys out[1] (before the first) or all four (after the last) are null.
  CrMAnimKey* FindNeighbours(int32_t frame, CrMAnimKey* out[4]) const;
  // Row i of m gives Bezier control point i of the segment from keys[1] to keys[2] as
  // weights of the four keys. keys[1] and keys[2] must be given and lie at different
  // frames; a null keys[0] or keys[3] counts as its inner neighbour.
  static void SegmentBasis(CrMAnimKey* const keys[4], double m[4][4]);
  // Evaluates the track at frame into scratch (a fresh key of the track's kind): an exact
  // key is blended with weight 1.0, a frame between two keys with the four Bezier weights;
  // elsewhere the scratch key's frame becomes kNoFrame. Otherwise its frame stays.
  void Evaluate(int32_t frame, CrMAnimKey* scratch) const;
  // Appends every key's frame in key order; no memory recorded and stops.
  void CollectFrames(CrMIntArray* frames) const;
  void Write(CrQFile* file, int32_t* sizeOut, int32_t lengthWord) const;
  // Replaces the track by a track record that must fit in room bytes; returns its length
  // word, or 0 on failure (the track then holds no keys).
  int32_t Read(CrQFile* file, int64_t room);

  int32_t KeyCount() const { return keys_.Count(); }
  CrMAnimKey* KeyAt(int32_t i) const { return keys_[i]; }

 private:
  void DeleteKeys();
  // Sorts the keys by frame, keeping the file order of equal frames, and deletes every
  // key after the first of a frame.
  void SortKeysDroppingDuplicates();

  int32_t kind_ = kCrTrackView;
  int32_t id_ = -1;
  char name_[kNameBytes];
  CrMPtrArray<CrMAnimKey> keys_;
};

// An animation's tracks, owned by the animation, in the order they were made; their ids,
// not their places here, give the order they play in.
class CrMAnimTrackList : public CrMPtrArray<CrMAnimTrack> {
 public:
  // Appends track at the end. A full array, or one without storage yet, moves into new
  // storage of twice its capacity; when that cannot be had nothing is appended, the
  // array keeps its capacity and storage, and false (nothing recorded).
  bool Append(CrMAnimTrack* track) { return Add(track); }
};

class CrMAnim {
 public:
  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* p) noexcept;

  CrMAnim() = default;
  // Deletes the tracks; the objects are the document's.
  virtual ~CrMAnim();
  CrMAnim(const CrMAnim&) = delete;
  CrMAnim& operator=(const CrMAnim&) = delete;

  CrMPtrArray<CrMObject>& Objects() { return objects_; }
  const CrMPtrArray<CrMObject>& Objects() const { return objects_; }
  const CrMAnimTrackList& Tracks() const { return tracks_; }
  // Appends; false (nothing recorded) when memory runs out. An appended track is owned.
  bool AddObject(CrMObject* object) { return objects_.Add(object); }
  bool AddTrack(CrMAnimTrack* track) { return tracks_.Append(track); }

 private:
  CrMPtrArray<CrMObject> objects_;
  CrMAnimTrackList tracks_;
};

// The document's animations with the setting that the document keeps no field for; the
// current animation index, the current frame and the third setting are the document's
// (GetAnimIndex, GetAnimValue, GetAnimValueC). The operations that need the document take
// it as their first argument.
class CrMAnimList {
 public:
  static constexpr int32_t kFixedBytes = 28;
  static constexpr int32_t kDefaultSecondSetting = 100;
  // String resources of the pose and view track names.
  static constexpr int16_t kPoseTrackNameId = 160;
  static constexpr int16_t kViewTrackNameId = 161;

  CrMAnimList() = default;
  // Deletes every animation.
  virtual ~CrMAnimList();
  CrMAnimList(const CrMAnimList&) = delete;
  CrMAnimList& operator=(const CrMAnimList&) = delete;

  int32_t Count() const { return anims_.Count(); }
  CrMAnim* GetAt(int32_t i) const { return anims_[i]; }
  // Appends and owns anim, growing as CrMAnimTrackList::Append does: false, with the list
  // as it was (capacity and storage kept) and nothing recorded, when memory runs out.
  bool Append(CrMAnim* anim) { return anims_.Add(anim); }
  // Deletes every animation.
  void Clear();
  int32_t GetSecondSetting() const { return secondSetting_; }
  void SetSecondSetting(int32_t value) { secondSetting_ = value; }

  // ---- the record ----

  // Replaces the animations by an animation list record that must fit in room bytes (what
  // is left of the document's extension block), resolving object indices against the
  // document's children, and on success stores the four settings (three of them in the
  // document). Returns the record's length word, the bytes used; 0 on failure, with the
  // list empty and the settings untouched.
  int32_t Read(CrQFile* file, CrMAnimHost* document, int64_t room);
  // Writes the record, with lengthWord as its first word; with sizeOut only stores its
  // length. An object that is no longer a child of the document is left out (its
  // animation's object count says so).
  void Write(CrQFile* file, const CrMAnimHost* document, int32_t* sizeOut, int32_t lengthWord) const;
  // The child of the document at index; null with a damaged file recorded when there is
  // none.
  static CrMObject* ResolveObject(const CrMAnimHost* document, int64_t index);
  // The index of object among the document's children; -1 when it is none of them.
  static int32_t IndexOfChild(const CrMAnimHost* document, const CrMObject* object);

  // ---- queries and housekeeping ----

  // The number of tracks over all animations.
  int32_t TrackCount() const;
  // The first track with that id over the animations in order, and the index of its
  // animation (when animIndex is given); null and -1 when none.
  CrMAnimTrack* FindTrackById(int32_t id, int32_t* animIndex) const;
  // The first animation whose objects hold object; with null, the first without objects;
  // -1 when none.
  int32_t FindAnimationOfObject(const CrMObject* object) const;
  // Deletes animation i and gives the remaining tracks dense ids again; false when there
  // is no animation i.
  bool DeleteAnimation(int32_t i);
  // Deletes every animation after the first that has no objects; answers the count left.
  int32_t DeleteEmptyAnimations();
  // For each id i below n that no track has, the first track with an id from i + 1 to
  // n - 1 takes id i.
  void RenumberTracks(int32_t n);
  // For each id i below n that no track has, the track with the next id above i, however
  // large, takes id i; so the ids close up from 0 in the order they had.
  void CompactTrackIds(int32_t n);
  // Moves the track with id trackId to *position in the id order, the tracks between
  // shifting by one to make room: a negative position is the front, one past the last
  // id the end (ids are 0 to the number of tracks - 1). The place taken is written back.
  // False, with nothing changed, when no track has that id.
  bool MoveTrack(int32_t trackId, int32_t* position);
  // Takes out of every animation the objects that are no longer children of the
  // document, keeping the order of the others. The document runs it before it deletes
  // objects or writes the list.
  void DropMissingObjects(const CrMAnimHost* document);

  // ---- playing ----

  // Deselects everything, then marks the objects of the animation that holds the track
  // (those still children of the document).
  void FlagAnimationObjects(CrMAnimHost* document, int32_t trackId);
  // For each track id from 0: selects the track's objects, evaluates the track at frame
  // into a fresh key and applies it (to view for a view track); stops at the first
  // failure; deselects everything at the end.
  void PlayFrame(CrMAnimHost* document, int32_t frame, CrQView* view);

  // ---- making animations (the modelling tool's commands) ----

  // A new track of the kind in anim with the next id and the name (for pose and view
  // tracks the text of their string resource), its first key captured (from view for a
  // view track) and put at the document's current frame. Null on failure (recorded).
  CrMAnimTrack* AddPoseTrack(CrMAnimHost* document, CrMAnim* anim);
  CrMAnimTrack* AddTrack(CrMAnimHost* document, CrMAnim* anim, const char* name);
  CrMAnimTrack* AddViewTrack(CrMAnimHost* document, CrMAnim* anim, CrQView* view);
  // 0 when object already belongs to an animation; otherwise whether some mesh under it
  // is a bone object (hasBones) or has morph targets (hasMorphs).
  int32_t CanAnimateObject(CrMAnimHost* document, CrMObject* object, bool* hasBones, bool* hasMorphs);
  // When the object can be animated: a new animation of it, the object alone selected,
  // with a pose track when it has bones and one morph track per morph target name of its
  // meshes, in the document's order of the names. 1, or 0 when it cannot be or on
  // failure.
  int32_t NewAnimationForObject(CrMAnimHost* document, CrMObject* object);
  // Without a current animation, a new one with a view track from view; then the current
  // animation index := index. False on failure.
  bool EnsureAnimation(CrMAnimHost* document, CrQView* view, int32_t index);
  // Makes an animation for each selected object (see the source for the steps); false
  // when nothing could be animated or on failure.
  bool AnimateSelection(CrMAnimHost* document, CrQView* view, int32_t index);
  // Deletes the empty animations; when one animation is left it is deleted too and the
  // current animation index becomes -1: answers 1 then, else 0.
  int32_t RemoveLastAnimation(CrMAnimHost* document);

 private:
  CrMAnimTrack* AddTrackOfKind(CrMAnimHost* document, CrMAnim* anim, int32_t kind, const char* name, CrQView* view);

  CrMPtrArray<CrMAnim> anims_;
  int32_t secondSetting_ = kDefaultSecondSetting;
};
