// One non-linear least-squares problem over client objects (rigid transforms
// and fixed-size vectors, registered by address) and constraint records grouped
// into constraint sets. The system owns its variables (in an arena where they
// never move) and its sets, never the client objects, costs or weights.
#ifndef AR_MATH_OPTIMIZATION_SYSTEM_H
#define AR_MATH_OPTIMIZATION_SYSTEM_H

#include "AR/Common/FlatMap.h"
#include "AR/Common/LogError.h"
#include "AR/Common/OS.h"
#include "AR/Common/Vector.h"
#include "AR/Math/SE3.h"
#include "AR/Math/Vector.h"
#include "AR/Math/Optimization/ConstraintSet.h"
#include "AR/Math/Optimization/Forward.h"
#include "AR/Math/Optimization/TypedVariable.h"
#include "AR/Math/Optimization/Variable.h"

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>

namespace AR {
namespace Math {
namespace Optimization {

// Gathers constraint records and lays them out for a solve. addAD and add lead into addRecord,
// which registers each object through addVariable, appends the variables to one flat list and
// hands the record number, cost and weight to the set stored under its ConstraintKey. setup then
// turns the registered variables that are not constant into an ordered list with indices and
// offsets, and passes the system to each set. The upToDate flag links the two phases: registration
// and constancy changes clear it, so setup has to run after them and before positions are read.
template <class P, int DIM, class C, class V1>
class ADConstraint1;
template <class P, int DIM, class C, class V1, class V2>
class ADConstraint2;
template <class P, int DIM, class C, class V1, class V2, class V3>
class ADConstraint3;
template <class P, int DIM, class C, class V1, class V2, class V3, class V4, class V5>
class ADConstraint5;
template <class P, int DIM, class C, class V1, class V2, class W>
class ADConstraint2Weight;
template <class P, int DIM, class C, class V1, class V2, class V3, class V4, class V5, class W>
class ADConstraint5Weight;
template <class P, int DIM, class C, class V1, class V2, class W>
class Constraint2;

// (type id of the set class, weight object address or 0). Both are addresses,
// so the key holds pointer-sized values.
typedef AR::Math::Vector<uintptr_t, 2> ConstraintKey;

struct ConstraintKeyHash {
    // Each address is cut to its low 32 bits and the unsigned arithmetic wraps. Without a weight
    // the second term is 0, so the hash depends on the set type alone.
    uint32_t operator()(const ConstraintKey& key) const {
        return 7823u * static_cast<uint32_t>(key.getItem(0)) + 5119u * static_cast<uint32_t>(key.getItem(1));
    }
};

template <class P>
class System {
public:
    // Reorders the active variables in place.
    class VariableSort {
    public:
        virtual ~VariableSort() {}
        // The list must stay a permutation of what came in: setup afterwards gives final positions
        // only to the variables it finds there.
        virtual void sort(AR::Common::Vector<Variable<P>*>& list, const System& system) const = 0;
    };

    typedef AR::Common::FlatMap<void*, Variable<P>*, AR::Common::hash<void*>> VariableMap;
    typedef AR::Common::FlatMap<ConstraintKey, ConstraintSet<P>*, ConstraintKeyHash> ConstraintSetMap;

    // Every variable type occupies one uniform arena slot.
    static constexpr size_t kSlotSize = sizeof(TypedVariable<P, AR::Math::SE3<P>>);

    explicit System(size_t expectedVariables = 0, size_t expectedConstraints = 0) : variables(8), constraintSets(8) {
        variables.reserve(static_cast<uint32_t>(expectedVariables));
        constraintStarts.reserve(static_cast<uint32_t>(expectedConstraints));
        constraintVariables.reserve(static_cast<uint32_t>(expectedConstraints));
        // The leading 0 is the start of record 0, so n records need n + 1 entries and every record
        // has an end.
        constraintStarts.push_back(0);
        appendArenaBlock();
    }

    ~System() {
        // The variables live inside the arena blocks, so their destructors must run before the
        // blocks are freed.
        destroyContents();
        for (unsigned char* block : arenaBlocks) AR::Common::OS::freeMem(block);
    }

    System(const System&) = delete;
    System& operator=(const System&) = delete;

    // The variable of a client object, created on first registration.
    template <class V>
    Variable<P>* addVariable(V& object) {
        static_assert(sizeof(TypedVariable<P, V>) == kSlotSize, "every variable type fills one arena slot");
        upToDate = false;
        void* key = keyOf(object);
        const typename VariableMap::iterator found = variables.find(key);
        if (found != variables.end()) {
            AR_ASSERT(found->second != nullptr);
            return found->second;
        }
        // slotsUsed stays at slotsPerBlock only when a further block could not be allocated. New
        // objects are then refused with null, while those already registered are still found
        // above.
        if (arenaBlocks.empty() || slotsUsed >= slotsPerBlock) return nullptr;
        // Read before the insertion enlarges the map, so the first variable gets 0.
        const size_t sequenceNumber = variables.size();
        const std::pair<typename VariableMap::iterator, bool> res =
            variables.insert(std::make_pair(key, static_cast<Variable<P>*>(nullptr)));
        if (res.first == variables.end()) return nullptr;
        // Placement new into the next free slot. Growing arenaBlocks moves only the block
        // pointers, so Variable pointers held by the map and the records stay valid.
        res.first->second = new (arenaBlocks.back() + slotsUsed * kSlotSize) TypedVariable<P, V>(&object, sequenceNumber);
        AR_ASSERT(res.first->second != nullptr);
        AR_ASSERT(variables.size() > 0);
        // The last block always keeps a free slot.
        if (++slotsUsed == slotsPerBlock && appendArenaBlock()) slotsUsed = 0;
        return res.first->second;
    }

    template <int DIM, class C, class V1>
    void addAD(const C& cost, V1& o1) {
        // The typed null makes W void and the weight half of the key 0, so unweighted records with
        // the same dimension, cost type and variable types share one set.
        addRecord<ADConstraint1<P, DIM, C, V1>>(cost, static_cast<void*>(nullptr), o1);
    }
    template <int DIM, class C, class V1, class V2>
    void addAD(const C& cost, V1& o1, V2& o2) {
        addRecord<ADConstraint2<P, DIM, C, V1, V2>>(cost, static_cast<void*>(nullptr), o1, o2);
    }
    template <int DIM, class C, class V1, class V2, class V3>
    void addAD(const C& cost, V1& o1, V2& o2, V3& o3) {
        addRecord<ADConstraint3<P, DIM, C, V1, V2, V3>>(cost, static_cast<void*>(nullptr), o1, o2, o3);
    }
    template <int DIM, class C, class V1, class V2, class V3, class V4, class V5>
    void addAD(const C& cost, V1& o1, V2& o2, V3& o3, V4& o4, V5& o5) {
        addRecord<ADConstraint5<P, DIM, C, V1, V2, V3, V4, V5>>(cost, static_cast<void*>(nullptr), o1, o2, o3, o4, o5);
    }
    template <int DIM, class C, class V1, class V2, class W>
    void addAD(const C& cost, V1& o1, V2& o2, W* weight) {
        addRecord<ADConstraint2Weight<P, DIM, C, V1, V2, W>>(cost, weight, o1, o2);
    }
    template <int DIM, class C, class V1, class V2, class V3, class V4, class V5, class W>
    void addAD(const C& cost, V1& o1, V2& o2, V3& o3, V4& o4, V5& o5, W* weight) {
        addRecord<ADConstraint5Weight<P, DIM, C, V1, V2, V3, V4, V5, W>>(cost, weight, o1, o2, o3, o4, o5);
    }
    // The analytic two-variable constraint: the cost computes its own Jacobians.
    template <int DIM, class C, class V1, class V2, class W>
    void add(const C& cost, V1& o1, V2& o2, W* weight) {
        addRecord<Constraint2<P, DIM, C, V1, V2, W>>(cost, weight, o1, o2);
    }

    // Call this after the object was added; an unknown address changes no variable. A constant
    // variable stays in its records but is left out of activeVariables at the next setup.
    template <class V>
    void setConstant(const V& object) {
        setConstFlag(keyOf(object), true);
    }
    template <class V>
    void setVariable(const V& object) {
        setConstFlag(keyOf(object), false);
    }
    // False for an object that was never added.
    template <class V>
    bool isConstant(const V& object) const {
        const typename VariableMap::const_iterator l = variables.find(keyOf(object));
        AR_ASSERT(l != variables.end());
        if (l == variables.end() || l->second == nullptr) return false;
        return l->second->const_flag;
    }

    // Orders and positions the active variables, unless nothing changed since the
    // last setup.
    void setup(const VariableSort& sort) {
        // A different sort passed while nothing has changed has no effect. Change constancy
        // through setConstant or setVariable, since writing const_flag directly would not trigger
        // a new layout.
        if (upToDate) return;
        upToDate = true;
        activeVariables.clear();
        for (typename VariableMap::iterator it = variables.begin(); it != variables.end(); ++it) {
            Variable<P>* v = it->second;
            if (!v) continue;
            v->reset();
            if (!v->const_flag) {
                // A provisional index equal to the position in the unsorted list, in place before
                // the sort receives the system.
                v->index(activeVariables.size());
                activeVariables.push_back(v);
            }
        }
        sort.sort(activeVariables, *this);
        maxDim = 0;
        size_t offset = 0;
        size_t stateOffset = 0;
        // Final positions are running sums in sorted order. Dimensions 6, 3 and 6 give offsets 0,
        // 6 and 9 and a maxDim of 6; state offsets add up size() in the same way.
        for (unsigned i = 0; i < activeVariables.size(); ++i) {
            Variable<P>* v = activeVariables[i];
            v->index(i);
            v->offset(offset);
            v->state_offset(stateOffset);
            offset += v->dim();
            stateOffset += v->size();
            if (v->dim() > maxDim) maxDim = v->dim();
        }
        // The sets come last because the indices and offsets they can read through the system are
        // final only now.
        for (typename ConstraintSetMap::iterator it = constraintSets.begin(); it != constraintSets.end(); ++it) {
            it->second->setup(*this);
        }
    }

    // Forgets every variable and constraint; keeps the first arena block.
    void clear() {
        destroyContents();
        while (arenaBlocks.size() > 1) {
            AR::Common::OS::freeMem(arenaBlocks.back());
            arenaBlocks.pop_back();
        }
        if (arenaBlocks.empty()) appendArenaBlock();
        slotsUsed = 0;
        // destroyContents emptied constraintStarts, and addRecord subtracts 1 from its size, so
        // the leading 0 must be back before the next record.
        constraintStarts.push_back(0);
        upToDate = false;
    }

    VariableMap variables;
    // Record k owns constraintVariables[constraintStarts[k] .. constraintStarts[k + 1]).
    AR::Common::Vector<unsigned> constraintStarts;
    AR::Common::Vector<Variable<P>*> constraintVariables;
    ConstraintSetMap constraintSets;
    AR::Common::Vector<unsigned char*> arenaBlocks;
    // Sizes each new block and bounds slotsUsed, so it must not change while blocks are allocated.
    size_t slotsPerBlock = 1024;
    // Counts the slots taken in the last block only, not in the whole arena.
    size_t slotsUsed = 0;
    bool upToDate = false;
    // Non-constant variables in solve order, as of the last setup; the pointers refer into the
    // arena.
    AR::Common::Vector<Variable<P>*> activeVariables;
    size_t maxDim = 0;

private:
    bool appendArenaBlock() {
        unsigned char* newBlock = static_cast<unsigned char*>(
            AR::Common::OS::allocMem(static_cast<unsigned int>(slotsPerBlock * kSlotSize)));
        AR_ASSERT(newBlock!=0);
        if (!newBlock) return false;
        arenaBlocks.push_back(newBlock);
        return true;
    }

    // A variable is known by its object's address alone; the object is never read here.
    template <class V>
    static void* keyOf(const V& object) {
        // Dropping const gives a const and a non-const reference to one object the same key.
        return const_cast<void*>(static_cast<const void*>(&object));
    }

    void setConstFlag(void* key, bool constant) {
        upToDate = false;
        const typename VariableMap::iterator l = variables.find(key);
        AR_ASSERT(l != variables.end());
        if (l == variables.end() || l->second == nullptr) return;
        l->second->const_flag = constant;
    }

    // Registers one constraint record and files it with the set of its kind.
    template <class SET, class W, class C, class... V>
    void addRecord(const C& cost, W* weight, V&... objects) {
        // A braced list is evaluated left to right, so new variables are numbered in argument
        // order. The null check precedes any append, so a refused object leaves the record arrays
        // untouched.
        Variable<P>* vars[] = {addVariable(objects)...};
        for (Variable<P>* v : vars) {
            if (!v) return;
        }
        // With starts {0}, a two-variable record gets k = 0 and leaves {0, 2}; a three-variable
        // record then gets k = 1 and leaves {0, 2, 5}.
        const unsigned k = constraintStarts.size() - 1;
        for (Variable<P>* v : vars) constraintVariables.push_back(v);
        constraintStarts.push_back(constraintVariables.size());
        // The address of SET::type differs for each set class, which is what makes the downcast to
        // SET below valid. Two weight objects give two sets, so a set serves a single weight
        // address.
        const ConstraintKey key(reinterpret_cast<uintptr_t>(&SET::type), reinterpret_cast<uintptr_t>(weight));
        typename ConstraintSetMap::iterator it = constraintSets.find(key);
        if (it == constraintSets.end()) {
            it = constraintSets.insert(std::make_pair(key, static_cast<ConstraintSet<P>*>(new SET()))).first;
            if (it == constraintSets.end()) return;
        }
        // Only the cost's address is passed on, so give addAD and add a named cost that outlives
        // the system's use of it, not a temporary.
        static_cast<SET*>(it->second)->addConstraint(&cost, k, weight);
    }

    void destroyContents() {
        for (typename VariableMap::iterator it = variables.begin(); it != variables.end(); ++it) {
            // Destroyed by explicit call, not delete, because the memory belongs to the arena
            // block.
            if (it->second) it->second->~Variable<P>();
        }
        for (typename ConstraintSetMap::iterator it = constraintSets.begin(); it != constraintSets.end(); ++it) {
            delete it->second;
        }
        variables.clear();
        constraintSets.clear();
        activeVariables.clear();
        constraintStarts.clear();
        constraintVariables.clear();
    }
};

}  // namespace Optimization
}  // namespace Math
}  // namespace AR

// The set classes that addAD and add create.
#include "AR/Math/Optimization/ADConstraint.h"
#include "AR/Math/Optimization/Constraints.h"

#endif
