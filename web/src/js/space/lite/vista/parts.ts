// The pieces a vista is assembled from, built through the factories of the
// contract. The orbital rig and its planner are absent while only the surface
// pieces exist: an orbital draw is then shown on the surface.
import type {
  OrbitalPlanner, OrbitalRigFactory, TerrainBakerFactory, VistaGroundFactory, VistaSkyFactory,
} from './contract';
import { createOrbitalRig, planOrbitalComposition } from './orbital';
import { createVistaSky } from './sky';
import { createStandinBaker, createStandinGround } from './standins';

export interface VistaFactories {
  createTerrainBaker: TerrainBakerFactory;
  createVistaGround: VistaGroundFactory;
  createVistaSky: VistaSkyFactory;
  createOrbitalRig: OrbitalRigFactory | null;
  planOrbitalComposition: OrbitalPlanner | null;
}

export const VISTA_PARTS: VistaFactories = {
  createTerrainBaker: createStandinBaker,
  createVistaGround: createStandinGround,
  createVistaSky,
  createOrbitalRig,
  planOrbitalComposition,
};
