// Feature and install-type selection on the feature tree of a main database: sub-features
// follow their parent, parents show all/some/none, required, excluded and dependent
// features stay consistent. Disabled features and install types take no part.
#pragma once

#include "database/KVClasses.h"

#include <string>

// 0 not selected, 1 selected, 2 selected and partial.
int State(const TkvFeature& feature);
TkvFeature* FirstEnabled(const TkvFeatures* features, int start);
// Depth-first pre-order walk: start with an empty ID and repeat with Next's ID.
TkvFeature* Find(const TkvFeatures* features, const std::string& id, TkvFeature*& parent,
                 TkvFeature*& next);
void SetSelected(TkvFeature& feature, bool select, bool recurse, bool partial);
void Select(TkvFeature& feature, bool select);
int UpdateState(TkvFeature& feature);
int Aggregate(const TkvFeatures* features);
bool SetInstallType(TkvMainDatabase& database, const std::string& id);
bool SelectFeature(TkvMainDatabase& database, const std::string& id, bool select);
TkvInstallType* FindInstallType(const TkvInstallTypes* installTypes, const std::string& id,
                                TkvInstallType*& next);
