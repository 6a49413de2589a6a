// What the linked XFS answers (xfs_answers.cpp) count: the extent-map
// calls made.
#pragma once

extern int Xfs_calls;
