"""The median of a few rounds, the interval that holds the true median with
95% confidence, the verdict that interval allows against a goal, and the
rule that adds rounds where the rounds scatter widely.

The interval is made of order statistics: with n rounds sorted, the k-th
lowest and the k-th highest hold the median of the rounds' distribution
with probability 1 - 2 P(B < k), B binomial (n, 1/2), whatever that
distribution is. k is the largest that keeps this at 95% or more. Below 6
rounds no pair reaches 95%: the lowest and highest are given, with the
confidence they do have (93.75% with 5, 87.5% with 4).
"""

import math
import statistics

LEVEL = 0.95

# A scatter counts as wide when the interval spans more than this share of
# the median; rounds are then added, one on each processor, up to a cap.
WIDE = 0.10

MET, NOT_MET, CANNOT_TELL = "met", "not met", "cannot tell"


def binomial_below(k, n):
    """P(B < k) for B binomial (n, 1/2)."""
    return sum(math.comb(n, i) for i in range(k)) / 2 ** n


def median_interval(samples, level=LEVEL):
    """(median, low, high, confidence) of samples; NaNs for none."""
    values = sorted(samples)
    n = len(values)
    if n == 0:
        return float("nan"), float("nan"), float("nan"), 0.0
    k = 1
    while k + 1 <= n // 2 and 1 - 2 * binomial_below(k + 1, n) >= level:
        k += 1
    confidence = 1 - 2 * binomial_below(k, n)
    return statistics.median(values), values[k - 1], values[n - k], confidence


def at_least(low, high, goal, confidence=1.0):
    """The verdict on "the true median is at least goal"; none but
    CANNOT_TELL from an interval of less than 95% confidence (too few
    rounds)."""
    if confidence < LEVEL:
        return CANNOT_TELL
    if low >= goal:
        return MET
    if high < goal:
        return NOT_MET
    return CANNOT_TELL


def at_most(low, high, goal, confidence=1.0):
    """The verdict on "the true median is at most goal" (as at_least)."""
    if confidence < LEVEL:
        return CANNOT_TELL
    if high <= goal:
        return MET
    if low > goal:
        return NOT_MET
    return CANNOT_TELL


def within(low, high, centre, tolerance, confidence=1.0):
    """The verdict on "the true median lies within centre ± tolerance" (as
    at_least)."""
    if confidence < LEVEL:
        return CANNOT_TELL
    if centre - tolerance <= low and high <= centre + tolerance:
        return MET
    if high < centre - tolerance or low > centre + tolerance:
        return NOT_MET
    return CANNOT_TELL


def is_wide(samples, share=WIDE):
    """Whether the interval of samples' median spans more than share of it
    (or there are too few to tell: fewer than two)."""
    median, low, high, _ = median_interval(samples)
    if len(samples) < 2 or not median:
        return True
    return (high - low) / abs(median) > share
