// The relocator's vocabulary tree: database features indexed by their
// identifiers, and the search parameters of storing and searching.
#ifndef RELOCATOR_UNIVKMEANSTREE_H
#define RELOCATOR_UNIVKMEANSTREE_H

#include "Relocator/Descriptor.h"
#include "Relocator/FeatureDB.h"
#include "Relocator/FeatureIdentifier.h"

#include "Relocator/UniversalKMeansTree.h"

namespace Relocator {

typedef AR::CV::UniversalKMeansTree<FeatureDB, FeatureIdentifier, Descriptor> UnivKMeansTree;
typedef UnivKMeansTree::SearchParams SearchParams;

}  // namespace Relocator

#endif
