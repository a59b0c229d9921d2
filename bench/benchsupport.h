#pragma once

// What the benchmarks that compare vlapp's code with its floor share: the start of a run with
// default flags, and a reporter that keeps each benchmark's median time for the ratios that
// are printed after the run.

#include <benchmark/benchmark.h>

#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

// Initializes the library with the default flags before those of the command line, so that
// the same flag given there wins. False when the command line holds an unknown argument.
inline bool initializeBenchmarks(int argc, char **argv, std::initializer_list<const char *> defaults)
{
    std::vector<std::string> texts(defaults.begin(), defaults.end());
    std::vector<char *> arguments{argv[0]};
    for (std::string &text : texts)
        arguments.push_back(text.data());
    arguments.insert(arguments.end(), argv + 1, argv + argc);
    int count = int(arguments.size());
    benchmark::Initialize(&count, arguments.data());
    return !benchmark::ReportUnrecognizedArguments(count, arguments.data());
}

class MedianReporter : public benchmark::ConsoleReporter
{
public:
    // CPU time is steadier on a machine that others share; wall time is what counts for
    // work done in other processes, and it is the time a benchmark gives as manual time.
    enum class Clock { Cpu, Real };

    MedianReporter() : ConsoleReporter(OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.error_occurred)
                continue;
            // Without repetitions there is no median: the single run stands in for it.
            if (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")
                m_medians[run.run_name.function_name] = {run.GetAdjustedCPUTime(), run.GetAdjustedRealTime()};
        }
    }

    // The median in the benchmark's own time unit; 0 when the benchmark did not run.
    double median(const std::string &name, Clock clock) const
    {
        const auto found = m_medians.find(name);
        if (found == m_medians.end())
            return 0.0;
        return clock == Clock::Cpu ? found->second.first : found->second.second;
    }

private:
    std::map<std::string, std::pair<double, double>> m_medians; // CPU time, wall time
};
