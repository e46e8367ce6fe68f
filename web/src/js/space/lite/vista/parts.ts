// The pieces a vista is assembled from, built through the factories of the
// contract (tests hand the director recording pieces instead). Without an
// orbital rig an orbital draw is shown on the surface.
import type {
  OrbitalPlanner, OrbitalRigFactory, TerrainBakerFactory, VistaGroundFactory, VistaSkyFactory,
} from './contract';
import { createOrbitalRig, planOrbitalComposition } from './orbital';
import { createVistaSky } from './sky';
import { createVistaGround } from './ground';
import { createTerrainBaker } from './terrain';

export interface VistaFactories {
  createTerrainBaker: TerrainBakerFactory;
  createVistaGround: VistaGroundFactory;
  createVistaSky: VistaSkyFactory;
  createOrbitalRig: OrbitalRigFactory | null;
  planOrbitalComposition: OrbitalPlanner | null;
}

export const VISTA_PARTS: VistaFactories = {
  createTerrainBaker,
  createVistaGround,
  createVistaSky,
  createOrbitalRig,
  planOrbitalComposition,
};
