/*
 * Map commands scheduled by other threads wait here in a queue until the mapper thread applies
 * them to the source maps in order of arrival. scheduleMapCommand() takes ownership and pushes;
 * waitForMapCommand() wakes the mapper thread, and executeMapCommands() drains the queue.
 * queueMutex guards the queue together with the idle and mapperStopped flags, and it is released
 * while a command runs, so scheduling stays possible meanwhile. After a pass the mapper calls
 * signalMapperIdle(), which lets a synchronous scheduler return. signalMapperStopped() ends the
 * protocol: later commands are dropped, but their subscribers still hear a start and a finish.
 */
#include "SLAM/Mapper/Mapper/MapCommandManager.h"

#include "SLAM/Mapper/KeyframeInsertion/MapCommandAddKeyframeBase.h"
#include "SLAM/Mapper/MapCommands/MapCommandEmpty.h"
#include "SLAM/Mapper/MapCommands/MapCommandLoadMap.h"
#include "SLAM/Mapper/MapManager/MapManager.h"
#include "SLAM/Mapper/Mapper/Mapper.h"
#include "SLAM/Mapper/Mapper/MapperKPILogger.h"

#include "MapIdText.h"

#include "AR/Common/LogError.h"
#include "AR/Common/Logger.h"
#include "AR/Common/TimeStamp.h"

namespace SLAM {
namespace Mapper {

namespace {

double secondsSinceStartup() { return AR::Common::TimeStamp::current().getAsSecondsSinceAppStartup(); }

}  // namespace

MapCommandManager::MapCommandManager(Mapper* owner, MapperKPILogger* logger, const Config_Mapper& mapperSettings)
    : mapper(owner),
      kpiLogger(logger),
      settings(&mapperSettings),
      idle(true),
      mapperStopped(false),
      numEmptyCommands(0),
      numMapCommands(0) {}

MapCommandManager::~MapCommandManager() {
    AR_LOG_DEBUG("MapCommandManager, empty commands, %zu", numEmptyCommands);
    AR_LOG_DEBUG("MapCommandManager, map commands, %zu", numMapCommands);
    // Deletes what is still queued without telling subscribers. That happens when the mapper
    // thread never ran, since a thread that ends empties the queue in signalMapperStopped().
    for (uint32_t i = 0; i < queue.size(); ++i) delete queue[i];
    queue.clear();
}

void MapCommandManager::scheduleMapCommand(const char* callerName, std::unique_ptr<MapCommand> command) {
    scheduleMutex.lock();
    // Empty commands are counted here too, because scheduleEmptyMapCommand() passes through this
    // method after raising its own counter.
    ++numMapCommands;
    const bool synchronous = settings->synchronousMode;
    scheduleTiming.beginSection(true);
    if (AR::Common::Logger::getInstance().getLevel() >= AR::Common::Logger::LEVEL_INFO) {
        AR_LOG_INFO("MapCommandManager::scheduleMapCommand(%s): Queuing command:  %s", callerName,
                    command ? command->describe().c_str() : "");
    }

    queueTiming.beginSection(true);
    queueMutex.lock();
    if (mapperStopped) {
        // Nobody will run it: its subscriber learns at once, as for a command
        // that was not executed.
        queueMutex.unlock();
        dropCommand(std::move(command));
        scheduleMutex.unlock();
        return;
    }
    // Cleared under the same lock as the push. Otherwise the wait further down could still see
    // idle as true from the previous cycle and return before the mapper has woken.
    idle = false;
    // Read before release() empties the pointer. A null command is queued as well;
    // applyMapCommands() reports it and moves on.
    const bool isBaseType = command && command->getType() == MapCommand::getClassType();
    queue.push_back(command.release());
    if (!isBaseType && kpiLogger) kpiLogger->logMapExtensionQueueChanges(secondsSinceStartup(), queue.size(), 1);
    const float t0 = queueTiming.getDurationMilliseconds(true);
    queueTiming.beginSection(true);
    queueMutex.unlock();
    const float t1 = queueTiming.getDurationMilliseconds(true);
    queueCondition.signal();

    AR_LOG_INFO("MapCommandManager::mapperSynchronous(%d)", synchronous ? 1 : 0);
    // scheduleMutex stays locked during this wait, so synchronous schedulers pass one at a time.
    // The mapper thread must not get here itself, as it is the one that signals idle.
    if (synchronous) waitUntilMapperIdle();
    AR_LOG_INFO("MapManager::scheduleMapExtension TIMINGS: %.3fms = t0:%.3f + t1:%.3f",
                static_cast<double>(scheduleTiming.getDurationMilliseconds(true)), static_cast<double>(t0),
                static_cast<double>(t1));
    scheduleMutex.unlock();
}

void MapCommandManager::scheduleEmptyMapCommand(const char* callerName, const MapId& mapId) {
    queueMutex.lock();
    ++numEmptyCommands;
    queueMutex.unlock();
    scheduleMapCommand(callerName, std::unique_ptr<MapCommand>(new MapCommandEmpty(mapId)));
}

// Returns once the queue has an entry or an exit is requested. A signal alone does not end the
// wait, because the loop tests the queue again; whoever wants a cycle without changing a map
// queues an empty command. The time-limited wait makes the exit request be polled even if no
// signal arrives.
void MapCommandManager::waitForMapCommand(ExitNotifier* exitNotifier) {
    queueMutex.lock();
    while (queue.empty()) {
        if (exitNotifier && exitNotifier->shallExitASAP()) break;
        queueCondition.wait(queueMutex, WAIT_SLICE_MILLISECONDS);
    }
    AR_LOG_INFO("MapCommandManager::waitForMapCommand(): Woken up");
    // Also cleared when leaving for an exit, which is why work() signals idle before it breaks out
    // of its loop.
    idle = false;
    queueMutex.unlock();
}

bool MapCommandManager::isWaitingForMapCommand() const {
    queueMutex.lock();
    const bool waiting = idle;
    queueMutex.unlock();
    return waiting;
}

void MapCommandManager::waitUntilMapperIdle() {
    queueMutex.lock();
    // A stopped mapper never becomes idle again: nobody waits for it.
    while (!idle && !mapperStopped) idleCondition.wait(queueMutex);
    queueMutex.unlock();
}

void MapCommandManager::signalMapperIdle() {
    queueMutex.lock();
    idle = true;
    queueMutex.unlock();
    idleCondition.signal();
}

void MapCommandManager::signalMapperStopped() {
    queueMutex.lock();
    mapperStopped = true;
    idle = true;
    // Flag and swap share one lock: a scheduler has either pushed already, and its command is in
    // this list, or it sees mapperStopped and drops the command itself. The callbacks then run
    // without queueMutex.
    CommandQueue left;
    left.swap(queue);
    queueMutex.unlock();
    idleCondition.broadcast();
    for (uint32_t i = 0; i < left.size(); ++i) dropCommand(std::unique_ptr<MapCommand>(left[i]));
}

// Gives the subscriber the same pair of calls, with result 0, that it gets for a command
// applyMapCommand() decided not to run.
void MapCommandManager::dropCommand(std::unique_ptr<MapCommand> command) {
    if (!command) return;
    const AR::Common::SmartPtr<MapCommandSubscriber> subscriber = command->getSubscriber();
    if (!subscriber) return;
    subscriber->onMapCommandStart(command.get());
    subscriber->onMapCommandFinish(command.get(), 0);
}

void MapCommandManager::signalQueue() {
    // The empty lock closes a gap. The waiter holds queueMutex from its exit check until it
    // sleeps, so after this lock it is either asleep and gets the signal, or will still check and
    // see the exit flag. The caller must therefore set that flag first.
    queueMutex.lock();
    queueMutex.unlock();
    queueCondition.signal();
}

bool MapCommandManager::executeMapCommands() {
    AR::Common::Set<MapId> updatedMaps;
    AR::Common::Set<MapId> newMaps;
    const bool applied = applyMapCommands(updatedMaps, newMaps);
    if (!applied) AR_LOG_VERBOSE("Mapper::executeMapCommands(): Skipping updating map copy");
    return applied;
}

// Runs one command with the source map mutex held from the lookup to the refresh of voter and map
// copy, so other holders of that mutex don't see a half-applied command. before and after receive
// the map id on either side of the execution; found tells whether a map exists afterwards.
int MapCommandManager::applyMapCommand(MapCommand& command, size_t number, AR::Common::Set<MapId>& updatedMaps,
                                       MapId& before, MapId& after, bool& found) {
    MapManager* maps = mapper->getMapManager();
    mapper->getSourceMapMutex().lock();
    const unsigned int properties = command.getProperties();
    SourceMap* sourceMap = maps->getSourceMap(command.getMapId());
    uint32_t revisionBefore = 0;
    before = sourceMap ? sourceMap->getMapId() : MapId();
    if (sourceMap) revisionBefore = sourceMap->getMapRevision();
    AR_LOG_VERBOSE("MapManager::applyMapCommand(): Processing update %lu", static_cast<unsigned long>(number));
    const double t0 = secondsSinceStartup();
    if (command.getSubscriber()) command.getSubscriber()->onMapCommandStart(&command);

    // A load into a new map has no map to find yet; it reports the map it
    // created. Other commands without a map id (a reset) never run.
    const bool createsMapWithoutId = command.getMapId().id.getId().length() == 0 &&
                                     (properties & MapCommand::PROPERTY_CREATES_NEW_MAP) &&
                                     !(properties & MapCommand::PROPERTY_REMOVES_KEYFRAMES) &&
                                     command.isOfType(MapCommandLoadMap::getClassType());
    bool run = false;
    if (createsMapWithoutId) {
        run = true;
    } else if (!sourceMap) {
        run = false;
    } else if (!before.isValid() && command.getType() != MapCommand::getClassType()) {
        run = false;
    } else if (before.id.getId().length() > 0 && before == command.getMapId()) {
        run = true;
    } else if (properties & MapCommand::PROPERTY_ADOPTS_NEW_GENERATION) {
        // The lookup returned a map whose id differs from the command's. If the command was made
        // for generation 1 and the map is now at generation 2, it is redirected to generation 2
        // when it has this property; without it, it is skipped with result 0.
        command.setMapId(before);
        run = true;
    }
    int result = 0;
    if (run) {
        result = command.execute(mapper);
        // Comes before the voter and the map copy are refreshed, so both see the corrected
        // keyframes.
        mapper->correctLateKeyframes(command, maps->getSourceMap(command.getMapId()));
    }
    SourceMap* afterMap = maps->getSourceMap(command.getMapId());
    if (run && result > 0 && !(properties & MapCommand::PROPERTY_KEEPS_MAP_REVISION)) {
        // After a load into a new map there was no map before, so the revision of the created one
        // is raised.
        SourceMap* changed = sourceMap ? sourceMap : afterMap;
        if (changed) changed->incMapRev("MapCommandManager", false);
    }
    const double t1 = secondsSinceStartup();

    found = afterMap != nullptr;
    after = afterMap ? afterMap->getMapId() : MapId();
    if (afterMap) {
        if (result > 0) {
            if (kpiLogger) command.log(kpiLogger);
            // With no map before, revisionBefore is 0. A successful command that keeps the
            // revision at, say, 7 causes no refresh here.
            if (afterMap->getMapRevision() != revisionBefore) {
                mapper->updateMapVoter(after);
                maps->updateMapCopy(after);
                updatedMaps.insert(after);
            }
        } else {
            AR_LOG_DEBUG("MapManager::applyMapCommand(): Command '%s' failed: '%s'", command.describe().c_str(),
                         command.describeOutput(result).c_str());
        }
    }
    stats.name = command.getTypeName();
    stats.creationTime = command.getCreationTime().getAsSecondsSinceAppStartup();
    stats.startTime = t0;
    stats.duration = t1 - t0;
    stats.result = result;
    if (kpiLogger) kpiLogger->logCommand(stats);
    mapper->getSourceMapMutex().unlock();
    return result;
}

// Called by the mapper with the source map mutex held, so the lock order is source map mutex, then
// queueMutex. Nothing may take them the other way round.
void MapCommandManager::getQueuedKeyframeIds(const MapId& mapId, AR::Common::Vector<uint16_t>& uids) const {
    uids.clear();
    queueMutex.lock();
    for (MapCommand* command : queue) {
        if (!command || !command->isOfType(MapCommandAddKeyframeBase::getClassType()) ||
            !(command->getMapId() == mapId))
            continue;
        for (const SourceKeyframe::Ptr& keyframe : static_cast<MapCommandAddKeyframeBase*>(command)->getNewKeyframes())
            if (keyframe && keyframe->getId().isUniqueIdValid()) uids.push_back(keyframe->getId().uniqueId.get());
    }
    queueMutex.unlock();
}

bool MapCommandManager::applyMapCommands(AR::Common::Set<MapId>& updatedMaps, AR::Common::Set<MapId>& newMaps) {
    applyTiming.beginSection(true);
    size_t count = 0;
    queueMutex.lock();
    if (queue.empty()) AR_LOG_VERBOSE("MapCommandManager::applyMapCommands(): MapCommand Queue is empty");
    while (!queue.empty()) {
        std::unique_ptr<MapCommand> command(queue[0]);
        queue.erase(queue.begin());
        if (kpiLogger) kpiLogger->logMapExtensionQueueChanges(secondsSinceStartup(), queue.size(), 0);
        // Released before the command runs: applyMapCommand() takes the source map mutex, and
        // holding both in this order could deadlock with getQueuedKeyframeIds().
        queueMutex.unlock();
        if (!command) {
            AR_LOG_ERROR("MapCommandManager::applyMapCommands(): MapCommand is NULL");
            // The loop condition reads the queue, so the lock must be held again before
            // continuing.
            queueMutex.lock();
            continue;
        }
        if (AR::Common::Logger::getInstance().getLevel() >= AR::Common::Logger::LEVEL_INFO) {
            AR_LOG_INFO("MapManager::applyMapCommand(): Got map command '%s' (for map with id '%s')",
                        command->describe().c_str(), mapIdText(command->getMapId()));
        }
        // The subscriber stays alive until the command has finished with it.
        const AR::Common::SmartPtr<MapCommandSubscriber> subscriber = command->getSubscriber();
        MapId before;
        MapId after;
        bool found = false;
        const int result = applyMapCommand(*command, count + 1, updatedMaps, before, after, found);
        // An undeclared new map is reported as an error but still recorded as new.
        if (found && after != before) {
            if (!(command->getProperties() & MapCommand::PROPERTY_CREATES_NEW_MAP)) {
                AR::Common::logError("willCreateNewMap", __FILE__, __PRETTY_FUNCTION__, __LINE__);
            }
            AR_LOG_INFO("MapManager::applyMapCommand(): Execute resulted in new map with id '%s'", mapIdText(after));
            newMaps.insert(after);
        }
        // Unlike the start callback, this one runs after the source map mutex has been released.
        if (subscriber) subscriber->onMapCommandFinish(command.get(), result);
        command.reset();
        ++count;
        queueMutex.lock();
    }
    queueMutex.unlock();
    AR_LOG_VERBOSE("MapManager::applyMapCommand(): Finished after %zu commands have been applied in %.2fms", count,
                   static_cast<double>(applyTiming.getDurationMilliseconds(true)));
    return count != 0;
}

}  // namespace Mapper
}  // namespace SLAM
