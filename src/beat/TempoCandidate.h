// TempoCandidate: one tempo the estimate scores, and its score.
#pragma once

struct TempoCandidate {
    float bpm;    // a whole tempo, 73.0 … 145.0
    float score;  // 0.7 x prior + 0.3 x comb score of the last estimate that scored it
};
