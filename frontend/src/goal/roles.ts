// The Builder's roles and built-in workflows, as the team rows offer them.
import {
  BUILDER_CHANGES_ROLES,
  BUILDER_DISCOVERY_ROLES,
  BUILDER_REVIEW_ROLES,
  BUILDER_ROLE_SKILLS,
  BUILDER_ROLES,
} from "../contract/commands.gen";
import type { RoleId } from "./state";

export type OutputMode = "analysis" | "changes";

/** What the page alone holds of a role: its label and its worker's instruction. */
interface RoleTexts {
  label: string;
  instruction: string;
}

export interface Role extends RoleTexts {
  playbooks: string[];
  output: OutputMode;
}

// Keyed by the back end's role ids: a role of its table without its texts fails the type check.
const ROLE_TEXTS: Record<RoleId, RoleTexts> = {
  product: {
    label: "Produto",
    instruction:
      "Analise o objetivo e os critérios. Identifique público, resultado esperado, fluxo principal, estados alternativos e critérios que ainda estejam ambíguos. Passe decisões concretas ao próximo agente; não implemente código nesta etapa.",
  },
  design: {
    label: "Design e UX",
    instruction:
      "Analise o produto e a interface existentes. Defina a hierarquia visual, conteúdo, responsividade, acessibilidade e estados necessários. Passe uma direção implementável ao próximo agente; não altere código nesta etapa.",
  },
  planning: {
    label: "Planejamento",
    instruction:
      "Inspecione o repositório e transforme o objetivo em uma sequência curta de decisões e mudanças. Passe dependências, riscos e arquivos prováveis ao próximo agente; não implemente nesta etapa.",
  },
  implementation: {
    label: "Implementação",
    instruction:
      "Implemente o objetivo e os critérios de aceite no repositório. Leia as decisões e alterações dos agentes anteriores, preserve-as e faça uma mudança coesa.",
  },
  frontend: {
    label: "Frontend",
    instruction:
      "Implemente a parte de interface da especificação. Respeite os padrões do projeto e cubra estados vazio, carregando, erro e sucesso, teclado e responsividade.",
  },
  backend: {
    label: "Backend",
    instruction:
      "Implemente a parte de API, dados ou integração descrita na especificação. Valide entradas no servidor, mantenha contratos compatíveis e trate erros sem expor segredos.",
  },
  review: {
    label: "Revisão independente",
    instruction:
      "Revise o objetivo e faça uma revisão independente do diff, sem editar nem commitar arquivos. Confira os critérios; retorne PASS, CHANGES ou BLOCKED. Para cada achado, informe severidade, arquivo e linha, evidência reproduzível e correção sugerida. Não aprove por impressão geral.",
  },
  testing: {
    label: "QA e testes",
    instruction:
      "Valide o diff acumulado como QA independente, sem editar nem commitar arquivos. Execute verificações relevantes e compare resultados aos critérios. Retorne PASS, CHANGES ou BLOCKED, com comandos e resultados reais e passos para reproduzir cada falha.",
  },
  seo: {
    label: "SEO",
    instruction:
      "Audite SEO técnico e conteúdo da entrega, sem editar arquivos. Confira intenção e conteúdo, semântica, metadados, dados estruturados, links, sitemap/robots e performance aplicável. Retorne PASS, CHANGES ou BLOCKED com evidência por arquivo e linha.",
  },
  accessibility: {
    label: "Acessibilidade",
    instruction:
      "Audite acessibilidade sem editar arquivos. Verifique semântica, foco e teclado, nomes acessíveis, contraste, estados e responsividade. Retorne PASS, CHANGES ou BLOCKED com evidência reproduzível por arquivo e linha.",
  },
  security: {
    label: "Segurança",
    instruction:
      "Faça uma revisão de segurança independente sem editar arquivos. Confira autenticação, autorização, validação, dados sensíveis, dependências e limites de confiança. Retorne PASS, CHANGES ou BLOCKED com evidência e severidade; não declare segurança total.",
  },
  research: {
    label: "Pesquisa",
    instruction:
      "Investigue o objetivo e o repositório, reúna evidências e passe recomendações específicas ao próximo agente. Não altere código nesta etapa.",
  },
  documentation: {
    label: "Documentação",
    instruction:
      "Revise o comportamento implementado e atualize a documentação diretamente relacionada. Não descreva como pronto algo que não esteja implementado e verificado.",
  },
};

const WRITERS: ReadonlySet<RoleId> = new Set(BUILDER_CHANGES_ROLES);

/** Each role in the back end's order, with its playbooks and output mode from its table. */
export const ROLES = Object.fromEntries(
  BUILDER_ROLES.map((id) => [
    id,
    {
      ...ROLE_TEXTS[id],
      playbooks: [...BUILDER_ROLE_SKILLS[id]],
      output: WRITERS.has(id) ? "changes" : "analysis",
    },
  ]),
) as Record<RoleId, Role>;

/** The roles that explore before anything is written, and the reviewers: the back end's table. */
export const ANALYSIS_FIRST: ReadonlySet<RoleId> = new Set(BUILDER_DISCOVERY_ROLES);
export const REVIEWERS: ReadonlySet<RoleId> = new Set(BUILDER_REVIEW_ROLES);

export interface Workflow {
  id: string;
  name: string;
  description: string;
  roles: RoleId[];
}

export const WORKFLOWS: Workflow[] = [
  {
    id: "landing",
    name: "Landing page",
    description:
      "Do briefing de produto ao layout publicado, com auditoria de acessibilidade e SEO.",
    roles: ["product", "design", "frontend", "accessibility", "seo", "review"],
  },
  {
    id: "feature",
    name: "Feature",
    description:
      "Planeja, implementa a funcionalidade e a interface, e passa por testes e revisão.",
    roles: ["planning", "implementation", "frontend", "testing", "review"],
  },
  {
    id: "bugfix",
    name: "Correção de bug",
    description: "Investiga a causa, corrige e confirma com testes que o defeito não volta.",
    roles: ["research", "implementation", "testing", "review"],
  },
  {
    id: "audit",
    name: "Auditoria com correções",
    description: "Audita segurança e acessibilidade, aplica as correções e revisa o resultado.",
    roles: ["security", "accessibility", "implementation", "testing", "review"],
  },
  {
    id: "refactor",
    name: "Refactor",
    description: "Reorganiza o código sem mudar o comportamento, com testes que comprovam isso.",
    roles: ["planning", "implementation", "testing", "review"],
  },
];
